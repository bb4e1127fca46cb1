// Whole logins against the reference server's account service, run as its
// own process on loopback: accepted, refused, each odd reply, retransmission
// and the server closing, directly and through real SOCKS5 proxies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cn/login.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/refserver_peer.h"

namespace {

// Seconds returned by the fake clock. Only a test that installs FakeNow is driven by it, and it
// moves only when that test assigns it.
int64_t g_now = 5000;
int64_t FakeNow() { return g_now; }

const int kAccount = 20071;
const char kPassword[] = "open sesame";
const char kReady[] = "account service listening on ";

class LoginServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { cn::platform::SetSecondsClockForTest(nullptr); }

  // Starts cn-refserver with the account service, the accounts and the
  // record below, and the given extra options.
  void StartServer(const std::vector<std::string>& extra) {
    server_.reset(new testsupport::RefServerPeer);
    const std::string passwords = server_->WriteTempFile("passwords", std::string(kPassword) + "\nsomeone else\n");
    std::vector<std::string> opts = {"--account-port",  "0",
                                     "--account",       std::to_string(kAccount),
                                     "--account",       "30000",
                                     "--password-file", passwords,
                                     "--kiv-opaque16",  "00112233445566778899aabbccddeeff",
                                     "--kiv-opaque12",  "0102030405060708090a0b0c",
                                     "--kiv-value",     "3000000000",
                                     "--kiv-text1",     "Hero of the North",
                                     "--kiv-wvalue",    "65000",
                                     "--kiv-byvalue1",  "17",
                                     "--kiv-byvalue2",  "250",
                                     "--kiv-text2",     "guild"};
    opts.insert(opts.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_->Start(opts)) << server_->Log();
    ASSERT_TRUE(server_->WaitForLines(kReady, 1, 5000)) << server_->Log();
    port_ = static_cast<uint16_t>(atoi(server_->Lines(kReady)[0].c_str() + strlen(kReady)));
    ASSERT_NE(port_, 0);
  }
  std::string ServerLog() { return server_ ? server_->Log() : ""; }

  // Connects, queues the login, polls until judged; -1 connect failed,
  // -3 Update failed.
  int Login(const char* password, const proxycfg* cfg = nullptr, int account = kAccount, int timeoutMs = 5000) {
    login_.Init(const_cast<char*>("127.0.0.1"), port_, const_cast<proxycfg*>(cfg));
    if (!login_.Connect()) return -1;
    if (!login_.LoginKIV(account, reinterpret_cast<const unsigned char*>(password), 0)) return -2;
    return PollUntilJudged(timeoutMs);
  }
  int Poll(int maxSteps) {
    int r = LOGIN_RESULT_PENDING;
    for (int i = 0; i < maxSteps && r == LOGIN_RESULT_PENDING; ++i) {
      if (!login_.Update()) return -3;
      r = login_.GetResult();
    }
    return r;
  }
  // A step returns at once while the socket is writable, so a proxy hop can
  // outlast any number of steps: wait by the clock instead.
  int PollUntilJudged(int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int r = LOGIN_RESULT_PENDING;
    while (r == LOGIN_RESULT_PENDING && std::chrono::steady_clock::now() < until) r = Poll(1);
    return r;
  }
  void ExpectRecord() {
    const SKIVUserData* rec = login_.GetKIVUsrData();
    ASSERT_NE(rec, nullptr);
    const unsigned char o16[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const unsigned char o12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0, memcmp(rec->abyOpaque16, o16, 16));
    EXPECT_EQ(0, memcmp(rec->abyOpaque12, o12, 12));
    EXPECT_EQ(static_cast<unsigned>(rec->dwValue), 3000000000u);
    EXPECT_EQ(rec->byText1Len, 17);
    char t1[128] = "Hero of the North";
    EXPECT_EQ(0, memcmp(rec->szText1, t1, 128));
    EXPECT_EQ(static_cast<unsigned>(rec->wValue), 65000u);
    EXPECT_EQ(rec->byValue1, 17);
    EXPECT_EQ(rec->byValue2, 250);
    EXPECT_EQ(rec->byText2Len, 5);
    char t2[32] = "guild";
    EXPECT_EQ(0, memcmp(rec->szText2, t2, 32));
  }

  std::unique_ptr<testsupport::RefServerPeer> server_;
  uint16_t port_ = 0;
  CLoginSocket login_;
};

TEST_F(LoginServiceTest, AcceptedLoginGivesEveryFieldOfTheRecord) {
  StartServer({});
  ASSERT_EQ(Login(kPassword), LOGIN_RESULT_ACCEPTED) << ServerLog();
  ExpectRecord();
  EXPECT_EQ(login_.GetFailReason(), LOGIN_FAIL_NONE);
  EXPECT_EQ(server_->Lines("account: request 1 ").size(), 1u) << ServerLog();
  // A second login after a fresh Init works the same way.
  login_.Close();
  ASSERT_EQ(Login(kPassword), LOGIN_RESULT_ACCEPTED) << ServerLog();
  ExpectRecord();
}

TEST_F(LoginServiceTest, WrongPasswordIsRefusedByStatus) {
  StartServer({"--account-refused-status", "7"});
  EXPECT_EQ(Login("open sesame!"), LOGIN_RESULT_FAILED);
  EXPECT_EQ(login_.GetKIVUsrData(), nullptr);
  // The server seals its refusal under the account's real key: the client
  // tells it from a malformed reply all the same.
  EXPECT_EQ(login_.GetFailReason(), LOGIN_FAIL_REFUSED);
  EXPECT_NE(ServerLog().find("wrong password"), std::string::npos) << ServerLog();
  EXPECT_NE(ServerLog().find("status 7"), std::string::npos) << ServerLog();
  // An account the server does not know is refused the same way.
  login_.Close();
  EXPECT_EQ(Login(kPassword, nullptr, 40404), LOGIN_RESULT_FAILED);
  EXPECT_EQ(login_.GetFailReason(), LOGIN_FAIL_REFUSED);
  EXPECT_NE(ServerLog().find("unknown account"), std::string::npos) << ServerLog();
}

TEST_F(LoginServiceTest, OddRepliesOfTheServer) {
  const struct {
    const char* mode;
    int expected;
    int reason;
    int timeoutMs;
  } cases[] = {
      // A reply to another request is skipped: the login waits for its own.
      {"foreign-seq", LOGIN_RESULT_PENDING, LOGIN_FAIL_NONE, 500},
      // 8 bytes and no more: not a whole head, so the login waits (the game's
      // own time limit ends it).
      {"short", LOGIN_RESULT_PENDING, LOGIN_FAIL_NONE, 500},
      {"command-38", LOGIN_RESULT_FAILED, LOGIN_FAIL_MALFORMED, 5000},
      {"close", -3, LOGIN_FAIL_NONE, 5000},  // the server closes: Update fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    StartServer({"--account-mode", c.mode});
    EXPECT_EQ(Login(kPassword, nullptr, kAccount, c.timeoutMs), c.expected) << ServerLog();
    if (c.expected == LOGIN_RESULT_PENDING && std::string(c.mode) == "short") {
      EXPECT_TRUE(server_->WaitForLines("account: reply 8 bytes", 1, 5000)) << ServerLog();
    }
    EXPECT_EQ(login_.GetKIVUsrData(), nullptr);
    EXPECT_EQ(login_.GetFailReason(), c.reason);
    if (c.expected == -3) {
      EXPECT_FALSE(login_.Update()) << "the socket is gone";
    }
    login_.Close();
  }
}

TEST_F(LoginServiceTest, SilentServerIsAnsweredOnlyAfterTheResend) {
  // The server answers only the second copy of the request it receives.
  StartServer({"--account-answer-on", "2"});
  g_now = 5000;
  cn::platform::SetSecondsClockForTest(&FakeNow);
  login_.Init(const_cast<char*>("127.0.0.1"), port_, nullptr);
  ASSERT_TRUE(login_.Connect());
  ASSERT_TRUE(login_.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(kPassword), 0));
  g_now = 5001;                               // 1 second: no resend, so no answer however long we poll
  ASSERT_EQ(Poll(20), LOGIN_RESULT_PENDING);  // sends the first copy
  ASSERT_TRUE(server_->WaitForLines("account: request 1 ", 1, 5000)) << ServerLog();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) ASSERT_EQ(Poll(1), LOGIN_RESULT_PENDING);
  g_now = 5002;  // 2 seconds: resent, answered
  ASSERT_EQ(PollUntilJudged(), LOGIN_RESULT_ACCEPTED) << ServerLog();
  ExpectRecord();
  // Once the reply is in, the clock may run on: no further copy is sent.
  for (g_now = 5004; g_now < 5020; g_now += 2) ASSERT_EQ(Poll(5), LOGIN_RESULT_ACCEPTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_->Lines("account: request 2 ").size(), 1u) << ServerLog();
  EXPECT_EQ(server_->Lines("account: request 3 ").size(), 0u) << ServerLog();
}

TEST_F(LoginServiceTest, ThroughSocks5Proxies) {
  StartServer({});
  auto dante = testsupport::StartDante(testsupport::DanteMode::kNoAuth);
  auto micro = testsupport::StartMicrosocks("player", "proxy-pass");
  const struct {
    const char* name;
    testsupport::ProxyPeer* peer;
    const char* user;
    const char* password;
  } proxies[] = {{"dante", dante.get(), "", ""}, {"microsocks", micro.get(), "player", "proxy-pass"}};
  int tried = 0;
  for (const auto& p : proxies) {
    SCOPED_TRACE(p.name);
    if (p.peer->absent()) continue;
    ASSERT_TRUE(p.peer->running()) << p.peer->why();
    ++tried;
    proxycfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.type = PROXY_TYPE_SOCKS5;
    cfg.socks5.ip = cn::platform::DottedToAddress("127.0.0.1");
    cfg.socks5.port = p.peer->port();
    strcpy(cfg.socks5.user, p.user);
    strcpy(cfg.socks5.password, p.password);
    ASSERT_EQ(Login(kPassword, &cfg), LOGIN_RESULT_ACCEPTED) << ServerLog() << p.peer->LogText();
    ExpectRecord();
    login_.Close();
  }
  if (tried == 0) GTEST_SKIP() << "neither dante nor microsocks is installed";
}

}  // namespace
