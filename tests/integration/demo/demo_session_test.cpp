// The demo as a newcomer runs it: the real cn-demo of this build, which
// starts the real reference server and the real bridge end as processes of
// its own, directly and through real proxies on loopback. The transcript is
// read back and its facts checked against each other: what was sent against
// what came back, the key shown against the key message, the wire sizes
// against the cipher's frame, the statistics against the messages counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/demo/transcript_facts.h"
#include "tests/support/process.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/test_os.h"

namespace {

using demotest::Message;
using demotest::ParseTranscript;
using demotest::Transcript;
using testsupport::ProxyPeer;

struct DemoRun {
  int exitCode = -1;  // -1: it did not end in time
  std::string text;
  Transcript transcript;
};

std::string DemoPath() {
  const char* bin = getenv("CN_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/demo/cn-demo";
}

DemoRun RunDemo(const std::vector<std::string>& args) {
  testsupport::TempDir dir("cn-demo-test");
  std::vector<std::string> argv = {DemoPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Process demo;
  DemoRun run;
  if (!demo.Start(argv, dir.File("transcript.txt"))) return run;
  // The demo takes well under a second; a minute means it hangs.
  const int status = demo.Wait(60000);
  if (status == -1) demo.Stop(500);
  run.exitCode = testsupport::ExitCode(status);
  run.text = testsupport::ReadFile(dir.File("transcript.txt"));
  run.transcript = ParseTranscript(run.text);
  return run;
}

// Length of the module's encrypted frame for n bytes: n plus a 10-byte
// header, salt and tail, filled up to a multiple of 8.
int FrameLength(int n) { return (n + 10 + 7) / 8 * 8; }

std::string HexOf(const nlohmann::json& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const auto& b : bytes) {
    const int v = b.get<int>();
    hex += digits[v >> 4];
    hex += digits[v & 15];
  }
  return hex;
}

long long NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// Every fact of a whole, successful session.
void CheckSession(const DemoRun& run) {
  SCOPED_TRACE(run.text);
  const Transcript& t = run.transcript;
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(t.finalLine.compare(0, 15, "demo: success: "), 0) << t.finalLine;
  ASSERT_EQ(t.steps.size(), 10u);
  for (size_t i = 0; i < t.steps.size(); ++i) EXPECT_EQ(t.steps[i].number, int(i + 1));

  // The description the connection loads came out of the package.
  const std::string sizes = t.After("the kernel file system opens 1 package and reads protocol/ov_cproto.bin");
  EXPECT_NE(sizes.find("the same as compiled"), std::string::npos) << sizes;

  // The account record is the one the server was given.
  const demotest::Step* server = t.StepWith("cn-refserver");
  ASSERT_NE(server, nullptr);
  const std::string command = t.Command(*server);
  EXPECT_NE(command.find("--account 20071 --password-file - "), std::string::npos)
      << "the password goes through a pipe: " << command;
  nlohmann::json record = nlohmann::json::parse(t.After("account record (SKIVUserData): "), nullptr, false);
  ASSERT_TRUE(record.is_object());
  const struct {
    const char* field;
    const char* option;
  } kRecord[] = {{"szText1", "--kiv-text1"},        {"szText2", "--kiv-text2"},       {"dwValue", "--kiv-value"},
                 {"wValue", "--kiv-wvalue"},        {"byValue1", "--kiv-byvalue1"},   {"byValue2", "--kiv-byvalue2"},
                 {"abyOpaque16", "--kiv-opaque16"}, {"abyOpaque12", "--kiv-opaque12"}};
  for (const auto& f : kRecord) {
    const nlohmann::json& v = record[f.field];
    EXPECT_EQ(v.is_string() ? v.get<std::string>() : v.dump(), demotest::OptionValue(command, f.option)) << f.field;
  }

  // The game key shown is the one of the key message, and not blank.
  const demotest::Step* connect = t.StepWith("CNetwork");
  ASSERT_NE(connect, nullptr);
  const std::vector<Message> arrived = t.MessagesOf(connect->number);
  ASSERT_GE(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].id, 1028);
  const nlohmann::json keyMessage = nlohmann::json::parse(arrived[0].json, nullptr, false);
  ASSERT_TRUE(keyMessage.contains("abyKey"));
  const std::string key = HexOf(keyMessage["abyKey"]);
  EXPECT_EQ(t.After("     game key installed (GetGameKey): "), key);
  EXPECT_NE(key, std::string(32, '0'));

  // Sent messages: the wire size is the encoding, or its encrypted frame.
  // Echoes come back as they went.
  const demotest::Step* typed = t.StepWith("Typed messages");
  ASSERT_NE(typed, nullptr);
  const std::vector<Message> exchanged = t.MessagesOf(typed->number);
  int sent = 0, echoed = 0;
  for (size_t i = 0; i < exchanged.size(); ++i) {
    const Message& m = exchanged[i];
    SCOPED_TRACE(m.direction + " " + std::to_string(m.id));
    if (m.direction == "->") {
      ++sent;
      ASSERT_GT(m.encoded, 0) << "every sent message has a wire note";
      EXPECT_TRUE(m.encrypted) << "the game sends these ids encrypted";
      EXPECT_EQ(m.wire, FrameLength(m.encoded));
      if (i + 1 < exchanged.size() && exchanged[i + 1].id == m.id) {
        EXPECT_EQ(exchanged[i + 1].json, m.json) << "the echo";
        ++echoed;
      }
    } else if (m.wire >= 0) {
      EXPECT_EQ(m.wire, m.encrypted ? FrameLength(m.encoded) : m.encoded);
    }
  }
  EXPECT_GE(sent, 3);
  EXPECT_GE(echoed, 2);

  // The statistics count what the transcript shows: every message sent with
  // SendMsg, every one received (the key, the ping answer, ...) and the
  // bytes written, the one ping's 24 included.
  int wrote = 0, read = 0, pings = 0;
  long long wroteBytes = 0;
  for (const Message& m : t.messages) {
    if (m.step < connect->number || m.step > typed->number) continue;
    if (m.direction == "->") {
      ++wrote;
      wroteBytes += 16 + m.wire;
    } else {
      ++read;
      pings += m.id == 1;
    }
  }
  EXPECT_EQ(pings, 1);
  const std::string written = t.After("GetWritePkgs ");
  EXPECT_EQ(std::atoi(written.c_str()), wrote) << written;
  EXPECT_EQ(NumberAfter(written, "GetWriteBytes "), wroteBytes + 24 * pings) << written;
  const std::string readLine = t.After("GetReadPkgs ");
  EXPECT_EQ(std::atoi(readLine.c_str()), read) << readLine;
  EXPECT_NE(readLine.find("GetLastErr NETWORK_ERR_NONE"), std::string::npos) << readLine;
  const long long delay = NumberAfter(t.After("SetPing(true): "), "GetDelay() = ");
  EXPECT_GE(delay, 0);
  EXPECT_LT(delay, 1000);

  // The bridge: the tool's own package, then the game's package and its echo.
  const demotest::Step* bridge = t.StepWith("Bridge");
  ASSERT_NE(bridge, nullptr);
  const std::vector<Message> crossed = t.MessagesOf(bridge->number);
  ASSERT_EQ(crossed.size(), 3u);
  EXPECT_EQ(crossed[0].note, "(sent by cn-bridge-end)");
  EXPECT_EQ(crossed[1].direction, "->");
  EXPECT_EQ(crossed[2].note, "(echoed by cn-bridge-end)");
  EXPECT_EQ(crossed[2].json, crossed[1].json);
  EXPECT_EQ(t.After("cn-bridge-end received its one package and exited with "), "0");
  EXPECT_EQ(t.After("cn-refserver stopped (SIGTERM), exit code ").substr(0, 2), "0;");
}

TEST(DemoSession, DirectSessionShowsEveryStepConsistently) { CheckSession(RunDemo({})); }

// The account's password of one's own, from a file: the server learns it
// through its standard input, and the login with it is accepted.
TEST(DemoSession, AccountPasswordFromAFileReachesTheServer) {
  testsupport::TempDir dir("cn-demo-password");
  const std::string file = dir.File("password");
  ASSERT_TRUE(testsupport::WriteFile(file, "correct horse battery\r\n"));
  DemoRun run = RunDemo({"--password-file", file});
  CheckSession(run);
  EXPECT_EQ(run.text.find("correct horse"), std::string::npos) << "the password stays out of the transcript";
}

// Through a network profile and through a schedule with a stall: the same
// consistent session over cn-relay, its delay that of the profile (3g: 100
// ms each way, give or take 30), the relays' lines at the end, and the
// scheduled stall making the game's connection last longer than it.
TEST(DemoSession, ThroughAProfileAndAScheduledStall) {
  struct Case {
    std::vector<std::string> args;
    double atLeastS;    // how long the game's connection lasted at least
    int delayAtMostMs;  // the ping's delay (the stall may hold the ping)
  } cases[] = {
      {{"--through", "3g"}, 0.2, 300},
      {{"--through-schedule",
        std::string(getenv("CN_SOURCE_DIR") ? getenv("CN_SOURCE_DIR") : ".") + "/examples/relay-stall.json"},
       2.0,
       2600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    DemoRun run = RunDemo(c.args);
    CheckSession(run);
    const size_t delayAt = run.text.find("GetDelay() = ");
    ASSERT_NE(delayAt, std::string::npos) << run.text;
    const int delay = atoi(run.text.c_str() + delayAt + 13);
    EXPECT_GE(delay, 140) << run.text;
    EXPECT_LE(delay, c.delayAtMostMs) << run.text;
    const size_t game = run.text.find("cn-relay (game): connection 1 from 127.0.0.1 ended after ");
    ASSERT_NE(game, std::string::npos) << run.text;
    EXPECT_GE(atof(run.text.c_str() + game + 57), c.atLeastS) << run.text;
    EXPECT_NE(run.text.find("cn-relay (account): connection 1 "), std::string::npos) << run.text;
  }
}

// Through real proxies: the proxy must carry both connections, the login and
// the game's, to the ports the transcript names.
TEST(DemoSession, ThroughRealProxiesBothConnectionsUseTheProxy) {
  struct Route {
    const char* name;
    std::function<std::unique_ptr<ProxyPeer>()> start;
    std::string scheme;  // socks5://USER@, ... (the password from a file)
    const char* log;     // file in the peer's folder that names the targets
  } routes[] = {
      {"microsocks socks5 with a password", [] { return testsupport::StartMicrosocks("demo", "s3cret"); },
       "socks5://demo@", "stdout.log"},
      {"dante socks4", [] { return testsupport::StartDante(testsupport::DanteMode::kNoAuth); }, "socks4://",
       "dante.log"},
      {"tinyproxy http with Basic", [] { return testsupport::StartTinyproxy("demo", "s3cret"); }, "http://demo@",
       "tp.log"},
  };
  testsupport::TempDir dir("cn-demo-proxy-password");
  const std::string passwordFile = dir.File("proxy-password");
  ASSERT_TRUE(testsupport::WriteFile(passwordFile, "s3cret\n"));
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<ProxyPeer> proxy = r.start();
    if (proxy->absent()) {
      ADD_FAILURE() << "the proxy is not installed (scripts/setup.sh installs it): " << proxy->why();
      continue;
    }
    ASSERT_TRUE(proxy->running()) << proxy->why();
    std::vector<std::string> args = {"--proxy", r.scheme + "127.0.0.1:" + std::to_string(proxy->port())};
    if (r.scheme.find('@') != std::string::npos) args.insert(args.end(), {"--proxy-password-file", passwordFile});
    DemoRun run = RunDemo(args);
    CheckSession(run);
    EXPECT_EQ(run.text.find("s3cret"), std::string::npos) << "the proxy password stays out of the transcript";
    const std::string ports = run.transcript.After("pid ");
    const long long game = NumberAfter(ports, "game service on 127.0.0.1:");
    const long long account = NumberAfter(ports, "account service on 127.0.0.1:");
    const std::string log = testsupport::ReadFile(proxy->dir().File(r.log));
    for (long long port : {game, account}) {
      // microsocks and tinyproxy write 127.0.0.1:PORT, dante 127.0.0.1.PORT.
      const bool named = log.find("127.0.0.1:" + std::to_string(port)) != std::string::npos ||
                         log.find("127.0.0.1." + std::to_string(port)) != std::string::npos;
      EXPECT_TRUE(named) << "port " << port << " not in the proxy's log:\n" << log;
    }
  }
}

// A session that cannot work says so: exit status 1 and a last line that
// names the step that failed.
TEST(DemoSession, FailuresNameTheirStepAndExitWithOne) {
  auto proxy = testsupport::StartMicrosocks("demo", "right");
  ASSERT_TRUE(proxy->running() || proxy->absent()) << proxy->why();
  testsupport::TempDir empty("cn-demo-no-tools");
  const std::string wrongPassword = empty.File("wrong-password");
  ASSERT_TRUE(testsupport::WriteFile(wrongPassword, "wrong\n"));
  const uint16_t nobody = testsupport::FreeLoopbackPort();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* step;    // "demo: FAILED at step N ("
    const char* reason;  // part of the reason
  } cases[] = {
      {"no tools", {"--tools-dir", empty.path()}, "demo: FAILED at step 1 (", "cn-protoc is not there"},
      {"nothing listens at the proxy's port",
       {"--proxy", "socks5://127.0.0.1:" + std::to_string(nobody)},
       "demo: FAILED at step 4 (",
       "through the proxy failed"},
      {"the proxy refuses the password",
       {"--proxy", "socks5://demo@127.0.0.1:" + std::to_string(proxy->port()), "--proxy-password-file", wrongPassword},
       "demo: FAILED at step 4 (",
       "through the proxy failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "the proxy refuses the password" && proxy->absent()) {
      ADD_FAILURE() << proxy->why();
      continue;
    }
    DemoRun run = RunDemo(c.args);
    EXPECT_EQ(run.exitCode, 1) << run.text;
    EXPECT_EQ(run.transcript.finalLine.compare(0, strlen(c.step), c.step), 0) << run.text;
    EXPECT_NE(run.transcript.finalLine.find(c.reason), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("demo: success"), std::string::npos);
  }
}

}  // namespace
