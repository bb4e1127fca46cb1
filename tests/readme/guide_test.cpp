// The README's guide run for real: logs in and talks to the reference
// server (a real process on loopback), directly and through a real SOCKS5
// proxy, and passes a chat line through the bridge to cn-bridge-end in a
// second process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel.h"
#include "platform/platform.h"
#include "tests/readme/guide.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/process.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tools/pack/archive_writer.h"
#include "tools/protoc/protoc_cli.h"

namespace {

const int kAccount = 20071;
const char kPassword[] = "guide password";

// A game's data folder (data/package.cfg naming data/game.pak, which holds
// protocol/ov_cproto.bin) as the current directory, and the reference server
// with the same description and the guide's account.
class Guide : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = getenv("CN_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::vector<char> desc;
    std::string error;
    ASSERT_TRUE(cn::tool::protoc::CompileSchemaFile(std::string(src) + "/examples/game.xml", 0, &desc, nullptr, &error))
        << error;
    ASSERT_TRUE(testsupport::MakeDir(dir_.File("data")));
    cn::tool::pack::ArchiveWriter writer;
    ASSERT_TRUE(writer.Open(dir_.File("data/game.pak"), &error) &&
                writer.Add("protocol/ov_cproto.bin", desc.data(), desc.size(), &error) && writer.Finish(&error))
        << error;
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("data/package.cfg"), "game.pak\n"));
    const std::string descPath = dir_.File("ov_cproto.bin");
    ASSERT_TRUE(testsupport::WriteFile(descPath, std::string(desc.begin(), desc.end())));
    oldDir_ = testsupport::CurrentDir();
    ASSERT_FALSE(oldDir_.empty());
    ASSERT_TRUE(testsupport::ChangeDir(dir_.path()));

    const std::string passwordPath = server_.WriteTempFile("password", std::string(kPassword) + "\n");
    ASSERT_TRUE(server_.Start({"--proto", descPath, "--account-port", "0", "--account", std::to_string(kAccount),
                               "--password-file", passwordPath, "--kiv-text1", "Guide Reader"}))
        << server_.Log();
    const std::string ready = "account service listening on ";
    ASSERT_TRUE(server_.WaitForLines(ready, 1, 5000)) << server_.Log();
    accountPort_ = static_cast<unsigned short>(atoi(server_.Lines(ready)[0].c_str() + ready.size()));
    ASSERT_TRUE(guide::Start());
  }
  void TearDown() override {
    if (!oldDir_.empty() && !testsupport::ChangeDir(oldDir_)) ADD_FAILURE() << "chdir back";
  }

  // Logs in, connects, sends a chat line and polls until its echo is back.
  void Session(proxycfg* proxy) {
    SKIVUserData record;
    ASSERT_TRUE(guide::LogIn("127.0.0.1", accountPort_, kAccount, kPassword, proxy, &record)) << server_.Log();
    EXPECT_EQ(std::string(record.szText1, record.byText1Len), "Guide Reader");
    CNetwork* net = guide::Connect("127.0.0.1", server_.port(), proxy);
    ASSERT_NE(net, nullptr) << server_.Log();
    std::vector<std::string> chats;
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The game key comes first; a chat sent after it goes out under it.
    ASSERT_TRUE(guide::WaitForKey(net, &chats)) << server_.Log();
    EXPECT_TRUE(guide::SendChat(net, "hello through the guide"));
    while (chats.empty() && std::chrono::steady_clock::now() < deadline) {
      taken += guide::Poll(net, &chats);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(chats, std::vector<std::string>{"hello through the guide"}) << server_.Log();
    EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_NONE);
    EXPECT_FALSE(guide::ServerIsSilent(net, 2000)) << "the echo has just come";
    guide::Close(net);
  }

  testsupport::TempDir dir_{"cn-guide"};
  std::string oldDir_;
  testsupport::RefServerPeer server_;
  unsigned short accountPort_ = 0;
};

TEST_F(Guide, LoginConnectSendAndReceiveDirect) { Session(nullptr); }

// The guide's log step: the module's lines reach the game's logger and the
// file it chose, here the line of a connect that was refused and a refused
// password's words.
TEST_F(Guide, LogLinesReachTheGamesLoggerAndFile) {
  guide::GameLog gameLog;
  guide::RouteLog(&gameLog, dir_.File("network.log").c_str());
  testing::internal::CaptureStderr();
  SKIVUserData record;
  EXPECT_FALSE(guide::LogIn("127.0.0.1", accountPort_, kAccount, "not the password", nullptr, &record));
  const uint16_t closed = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
  EXPECT_EQ(guide::Connect("127.0.0.1", closed, nullptr), nullptr);
  const std::string shown = testing::internal::GetCapturedStderr();
  SetClientLogSink(nullptr, nullptr);
  ASSERT_TRUE(SetClientLogFile(nullptr));
  EXPECT_NE(shown.find("login failed: account or password refused"), std::string::npos) << shown;
  EXPECT_NE(shown.find("no connection: NETWORK_ERR_CONNECT_FAILED: "), std::string::npos) << shown;
  const std::string line = "]connect to 127.0.0.1:" + std::to_string(closed) + " failed at connect: ";
  std::vector<std::string> matching;
  {
    std::lock_guard<std::mutex> hold(gameLog.lock);
    for (const std::string& l : gameLog.lines)
      if (l.find(line) != std::string::npos) matching.push_back(l);
  }
  ASSERT_EQ(matching.size(), 1u);
  EXPECT_EQ(matching[0].back(), '\n');
  EXPECT_NE(testsupport::ReadFile(dir_.File("network.log")).find(matching[0]), std::string::npos);
}

TEST_F(Guide, TheSameThroughASocks5Proxy) {
  auto proxy = testsupport::StartMicrosocks("guide", "proxy secret");
  ASSERT_FALSE(proxy->absent()) << proxy->why();
  ASSERT_TRUE(proxy->running()) << proxy->why();
  proxycfg cfg = guide::Socks5Proxy("127.0.0.1", proxy->port(), "guide", "proxy secret");
  Session(&cfg);
  const std::string log = testsupport::ReadFile(proxy->dir().File("stdout.log"));
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(accountPort_)), std::string::npos) << log;
}

TEST_F(Guide, BridgeChatComesBackFromTheOtherProcess) {
  // Names of this test's own, so that no other bridge meets it.
  const std::string prefix = "cn-guide-" + std::to_string(testsupport::ProcessId()) + "-";
  cn::platform::SetSharedNamePrefix(prefix.c_str());
  const char* bin = getenv("CN_BINARY_DIR");
  testsupport::Process tool;
  ASSERT_TRUE(tool.Start({std::string(bin ? bin : ".") + "/tools/bridge-end/cn-bridge-end", "--prefix", prefix,
                          "--echo", "--count", "1"},
                         dir_.File("bridge-end.log")));
  std::string answer;
  EXPECT_TRUE(guide::BridgeChat("to the game master", &answer)) << testsupport::ReadFile(dir_.File("bridge-end.log"));
  EXPECT_EQ(answer, "to the game master");
  EXPECT_EQ(tool.Wait(5000), 0) << testsupport::ReadFile(dir_.File("bridge-end.log"));
  cn::platform::SetSharedNamePrefix("");
}

}  // namespace
