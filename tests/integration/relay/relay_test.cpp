// cn-relay alone, as a real process between plain loopback sockets: its
// options and bad input, its API's answers, the half-close, the reset, the
// refusal, the slicer and the schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/integration/relay/relay_peer.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/test_os.h"

namespace {

using cn::platform::Socket;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Reads until the end of the stream or an error: the bytes, and whether it
// ended in an orderly way (0) or with an error (-1: a reset).
int ReadToEnd(Socket s, std::string* got, int timeoutMs = 5000) {
  // Besides 0 and -1 there is -2: timeoutMs passed with the stream still open, so a test expecting
  // an end or a reset fails on it instead of hanging. Bytes are appended to *got and kept whatever
  // the result.
  char buf[4096];
  const Clock::time_point t0 = Clock::now();
  while (MsSince(t0) < timeoutMs) {
    if (!testsupport::WaitReadable(s, 50)) continue;
    const int n = cn::platform::SocketRecv(s, buf, sizeof buf);
    if (n <= 0) return n;
    got->append(buf, static_cast<size_t>(n));
  }
  return -2;
}

// Holds the socket library open for the test's own sockets and owns one relay. relay_ is a member,
// so its destructor stops the process even when an ASSERT leaves a test early; that happens after
// TearDown.
class Relay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cn::platform::SocketStartup(0x0202, nullptr), 0); }
  void TearDown() override { cn::platform::SocketCleanup(); }
  void Start(std::vector<std::string> options, uint16_t upstream) {
    // "--api" in the options makes RelayPeer::Start wait for both ports, and port 0 lets the
    // system choose a free one. A failed ASSERT here returns only from this helper, which is why
    // the tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    options.insert(options.begin(), {"--upstream", "127.0.0.1:" + std::to_string(upstream), "--api", "127.0.0.1:0"});
    ASSERT_TRUE(relay_.Start(options)) << relay_.Log();
  }
  relaytest::RelayPeer relay_;
};

// Bad options: exit status 2 and one line naming what is wrong.
TEST(RelayOptions, BadInputIsNamedWithExitStatusTwo) {
  testsupport::TempDir dir("cn-relay-opts");
  const std::string badPhase = dir.File("bad.json");
  // The first phase is valid and the second has a negative length, so the message must say "phase
  // 2": phases are counted from 1.
  testsupport::WriteFile(badPhase, R"({"phases": [{"seconds": 1, "profile": "3g"}, {"seconds": -2}]})");
  const std::string notJson = dir.File("not.json");
  testsupport::WriteFile(notJson, "phases: 1");
  // The text in says is a part of the output, not the whole line. none.json is never written, so
  // that case covers a file that cannot be opened.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--upstream", "127.0.0.1:7000", "--profile", "5g"}, "--profile: unknown profile \"5g\""},
      {{"--upstream", "127.0.0.1:7000", "--schedule", badPhase}, "phase 2: seconds: a number above 0"},
      {{"--upstream", "127.0.0.1:7000", "--schedule", notJson}, "not JSON"},
      {{"--upstream", "127.0.0.1:7000", "--schedule", dir.File("none.json")}, "--schedule:"},
      {{"--upstream", "127.0.0.1"}, "--upstream: HOST:PORT is needed"},
      {{"--upstream", "127.0.0.1:0"}, "--upstream: port: 0 is out of range"},
      {{"--upstream", "127.0.0.1:7000", "--listen", "localhost:0"}, "--listen: an IPv4 address is needed"},
      {{"--upstream", "127.0.0.1:7000", "--latency", "-5"}, "--latency"},
      {{"--upstream", "127.0.0.1:7000", "--bandwidth", "0"}, "--bandwidth"},
      {{"--latency", "5"}, "--upstream is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string out;
    const int status = relaytest::RunRelay(c.args, &out);
    EXPECT_EQ(testsupport::ExitCode(status), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // The relay must reject its options before it opens a port, not after.
    EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
  }
  std::string out;
  // "--profiles" works without "--upstream", unlike the last case above. Each name is looked for
  // between a line break and a space, so it has to start a line of the list and cannot be matched
  // inside a longer name.
  EXPECT_EQ(testsupport::ExitCode(relaytest::RunRelay({"--profiles"}, &out)), 0);
  for (const char* name : {"broadband", "wifi", "4g", "3g", "lossy-mobile", "lag-spike"})
    EXPECT_NE(out.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << out;
}

// A port that another socket listens on: exit status 1 and one line that
// names the address and the system's reason.
TEST_F(Relay, ATakenPortIsRefusedWithTheSystemsReason) {
  // Keeps its port for the whole test, so the relay's attempt to listen on it must fail. The
  // fixture's own relay is not started here; RunRelay waits for the program to exit.
  testsupport::LoopbackListener taken;
  ASSERT_TRUE(taken.listening());
  const std::string port = std::to_string(taken.port());
  std::string out;
  const int status = relaytest::RunRelay({"--upstream", "127.0.0.1:7000", "--listen", "127.0.0.1:" + port}, &out);
  EXPECT_EQ(testsupport::ExitCode(status), 1) << out;
  const std::string said = "cn-relay: cannot listen on 127.0.0.1:" + port + ": ";
  const size_t at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  // The reason's wording depends on the system, so only its presence is checked: with nothing
  // after the final ": " the line break would sit exactly at at + said.size(), and the comparison
  // below would fail.
  const size_t end = out.find('\n', at);
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_GT(end, at + said.size()) << "no reason after the address: " << out;
  EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
}

// A bad API call: 400 (or 404, 409) with the reason in JSON, and the relay
// goes on.
TEST_F(Relay, BadApiCallsGetTheirReasonInJson) {
  testsupport::EchoServer echo;
  ASSERT_TRUE(echo.ok());
  ASSERT_NO_FATAL_FAILURE(Start({}, echo.port()));
  // This toxic has to exist before the cases run: one case adds the same name again and expects
  // 409, and another tries to change its type.
  ASSERT_EQ(relay_.Post("/proxies/cn-relay/toxics", R"({"name": "slow", "type": "latency"})").status, 200);
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"/proxies/cn-relay/toxics", "{", 400, "the body is not JSON"},
      {"/proxies/cn-relay/toxics", R"({"type": "lag"})", 400, "type: unknown type \"lag\""},
      {"/proxies/cn-relay/toxics", R"({"attributes": {}})", 400, "type: a text is needed"},
      {"/proxies/cn-relay/toxics", R"({"type": "latency", "stream": "sideways"})", 400, "stream:"},
      {"/proxies/cn-relay/toxics", R"({"type": "latency", "toxicity": 2})", 400, "toxicity: a number from 0 to 1"},
      {"/proxies/cn-relay/toxics", R"({"type": "latency", "attributes": {"latency": -1}})", 400,
       "attributes.latency: -1 is out of range"},
      {"/proxies/cn-relay/toxics", R"({"type": "latency", "attributes": {"rate": 5}})", 400,
       "attributes.rate: latency has no such attribute"},
      {"/proxies/cn-relay/toxics", R"({"type": "bandwidth"})", 400, "attributes.rate: needed for bandwidth"},
      {"/proxies/cn-relay/toxics", R"({"type": "slicer", "attributes": {"average_size": 10, "size_variation": 10}})",
       400, "attributes.size_variation"},
      {"/proxies/cn-relay/toxics", R"({"type": "latency", "colour": "red"})", 400, "unknown field \"colour\""},
      {"/proxies/cn-relay/toxics", R"({"type": "pkg_drop", "attributes": {"id": 1.5}})", 400,
       "attributes.id: a whole number"},
      {"/proxies/cn-relay/toxics", R"({"name": "slow", "type": "latency"})", 409, "toxic already exists: slow"},
      {"/proxies/other/toxics", R"({"type": "latency"})", 404, "proxy not found: other"},
      {"/proxies/cn-relay/toxics/none", R"({"attributes": {"latency": 5}})", 404, "toxic not found: none"},
      {"/proxies/cn-relay/toxics/slow", R"({"type": "bandwidth"})", 400, "type: cannot be changed"},
      {"/proxies/cn-relay", R"({"enabled": "no"})", 400, "enabled: true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    relaytest::Answer a = relay_.Post(c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which
    // is_object() rejects, so the test fails with the body printed instead of throwing.
    nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << a.body;
    EXPECT_EQ(j["status"], c.status);
    EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos) << a.body;
  }
  EXPECT_EQ(relay_.Delete("/proxies/cn-relay/toxics/none").status, 404);
  // The one good toxic is there, with toxiproxy's fields, and goes away.
  nlohmann::json list = nlohmann::json::parse(relay_.Get("/proxies/cn-relay/toxics").body);
  // Still one entry after all the refused calls: none of them added a toxic in spite of its error.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["type"], "latency");
  EXPECT_EQ(list[0]["stream"], "downstream");
  EXPECT_EQ(list[0]["toxicity"], 1.0);
  EXPECT_TRUE(list[0]["attributes"].contains("jitter"));
  // A POST to the toxic's own path changes it in place. The 7 sent is compared with 7.0, which the
  // JSON library treats as equal whether the number is held as an integer or a float.
  relaytest::Answer changed = relay_.Post("/proxies/cn-relay/toxics/slow", R"({"attributes": {"latency": 7}})");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(nlohmann::json::parse(changed.body)["attributes"]["latency"], 7.0);
  // Reset answers 204 and removes the toxics, which the empty list in the next check confirms.
  EXPECT_EQ(relay_.Post("/reset", "").status, 204);
  EXPECT_EQ(nlohmann::json::parse(relay_.Get("/proxies").body)["cn-relay"]["toxics"].size(), 0u);
  // Exit code 0 means the relay handled the stop request and ended normally after all the bad
  // calls.
  EXPECT_EQ(testsupport::ExitCode(relay_.Stop()), 0) << relay_.Log();
}

// A server that reads to the end of the client's stream, then answers and
// closes: the answer comes back only if the relay passed the client's
// half-close on and kept the other direction open.
TEST_F(Relay, HalfCloseIsPassedOnEachWay) {
  testsupport::LoopbackListener server;
  ASSERT_TRUE(server.listening());
  // The latency keeps bytes waiting inside the relay for a moment, so the end of the stream must
  // also wait its turn behind them.
  ASSERT_NO_FATAL_FAILURE(Start({"--latency", "5"}, server.port()));
  Socket c = testsupport::ConnectLoopback(relay_.port());
  ASSERT_NE(c, cn::platform::kInvalidSocket);
  Socket s = server.Accept(5000);
  ASSERT_NE(s, cn::platform::kInvalidSocket);
  ASSERT_TRUE(testsupport::SendAll(c, "question", 8));
  // 1 closes only the sending side; c can still receive. If the relay did not pass this on, the
  // read on s would time out with -2, and if it closed both ways, the answer would not reach c.
  ASSERT_EQ(cn::platform::SocketShutdown(c, 1), 0);
  std::string heard;
  EXPECT_EQ(ReadToEnd(s, &heard), 0);
  EXPECT_EQ(heard, "question");
  ASSERT_TRUE(testsupport::SendAll(s, "answer", 6));
  // Closing s ends the downward stream, which is what lets the read on c return 0.
  testsupport::CloseSocket(s);
  std::string answer;
  EXPECT_EQ(ReadToEnd(c, &answer), 0);
  EXPECT_EQ(answer, "answer");
  testsupport::CloseSocket(c);
  // The relay writes its summary from another process, so the line may come after c has seen the
  // end. The counts are the two texts sent: "question" is 8 bytes up and "answer" 6 down, and
  // neither counts as a package.
  ASSERT_TRUE(relay_.WaitForLines("connection 1 ", 1, 3000)) << relay_.Log();
  EXPECT_NE(relay_.Lines("connection 1 ")[0].find("up 8 bytes 0 packages, down 6 bytes 0 packages"), std::string::npos)
      << relay_.Log();
}

// reset_peer ends both sides with a reset, not an orderly end; refuse
// turns new connections away and counts them.
TEST_F(Relay, ResetIsARstAndRefusalTurnsNewConnectionsAway) {
  testsupport::LoopbackListener server;
  ASSERT_TRUE(server.listening());
  ASSERT_NO_FATAL_FAILURE(Start({}, server.port()));
  Socket c = testsupport::ConnectLoopback(relay_.port());
  Socket s = server.Accept(5000);
  ASSERT_NE(s, cn::platform::kInvalidSocket);
  // The connection is already open when the toxic is added, so this also shows that a toxic acts
  // on existing connections.
  ASSERT_EQ(relay_.Post("/proxies/cn-relay/toxics", R"({"type": "reset_peer", "attributes": {"timeout": 100}})").status,
            200);
  // The clock starts after the API call has returned, when part of the 100 ms may already be gone;
  // the check therefore asks for 90.
  const Clock::time_point t0 = Clock::now();
  std::string got;
  EXPECT_EQ(ReadToEnd(c, &got), -1) << "the client sees a reset";
  EXPECT_GE(MsSince(t0), 90);
  EXPECT_EQ(ReadToEnd(s, &got), -1) << "the server sees a reset";
  testsupport::CloseSocket(c);
  testsupport::CloseSocket(s);
  // Removes reset_peer first, so that the reset seen below can come only from refuse.
  ASSERT_EQ(relay_.Post("/reset", "").status, 204);
  ASSERT_EQ(relay_.Post("/proxies/cn-relay/toxics", R"({"type": "refuse"})").status, 200);
  Socket refused = testsupport::ConnectLoopback(relay_.port());
  // The connect itself succeeds even when refused; the refusal shows as a reset on the first read.
  ASSERT_NE(refused, cn::platform::kInvalidSocket);
  EXPECT_EQ(ReadToEnd(refused, &got), -1);
  testsupport::CloseSocket(refused);
  // A connection passed on by the relay would be waiting at the listener, so 200 ms without one
  // shows the upstream was not contacted.
  EXPECT_EQ(server.Accept(200), cn::platform::kInvalidSocket) << "nothing reached the upstream";
  nlohmann::json proxy = nlohmann::json::parse(relay_.Get("/proxies/cn-relay").body);
  EXPECT_EQ(proxy["counters"]["refused"], 1);
  // The one connection is the first, made before the reset: /reset leaves the counters alone, and
  // a refused connection is not added to this count.
  EXPECT_EQ(proxy["counters"]["connections"], 1);
}

// The slicer cuts one write into pieces with gaps; every byte comes, in
// order.
TEST_F(Relay, SlicerCutsAWriteIntoSpacedPieces) {
  testsupport::LoopbackListener server;
  ASSERT_TRUE(server.listening());
  ASSERT_NO_FATAL_FAILURE(Start({}, server.port()));
  // Added before the connection is made, so the whole write passes through it. The delay is in
  // microseconds: 20000 is the 20 ms used in the time check below.
  ASSERT_EQ(relay_
                .Post("/proxies/cn-relay/toxics",
                      R"({"type": "slicer", "attributes": {"average_size": 100, "size_variation": 20,
                            "delay": 20000}})")
                .status,
            200);
  Socket c = testsupport::ConnectLoopback(relay_.port());
  Socket s = server.Accept(5000);
  ASSERT_NE(s, cn::platform::kInvalidSocket);
  std::string sent;
  // Changing letters matter: a run of one letter would compare equal even if its pieces were
  // swapped.
  for (int i = 0; i < 1000; ++i) sent += static_cast<char>('a' + i % 26);
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(testsupport::SendAll(s, sent.data(), sent.size()));
  // Closed while most pieces are still held in the relay, so the read below also checks that the
  // relay delivers all it holds before it ends the stream to c.
  testsupport::CloseSocket(s);
  std::string got;
  // A piece has at most 100 + 20 = 120 bytes; 1000 / 120 is 8.3, so there are 9 pieces or more,
  // with 8 gaps between them, or 160 ms.
  EXPECT_EQ(ReadToEnd(c, &got), 0);
  EXPECT_EQ(got, sent);
  // At least 1000 / 120 pieces, so at least 8 gaps of 20 ms.
  EXPECT_GE(MsSince(t0), 8 * 20);
  testsupport::CloseSocket(c);
}

// A schedule: a clean phase, a stall, then a reset of every connection.
TEST_F(Relay, ScheduleRunsItsPhasesInTurn) {
  testsupport::EchoServer echo;
  ASSERT_TRUE(echo.ok());
  const std::string file = relay_.WriteTempFile(
      "phases.json", R"({"phases": [{"seconds": 0.5}, {"seconds": 1, "stall": true}, {"reset": true}]})");
  ASSERT_NO_FATAL_FAILURE(Start({"--schedule", file}, echo.port()));
  Socket c = testsupport::ConnectLoopback(relay_.port());
  ASSERT_NE(c, cn::platform::kInvalidSocket);
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(testsupport::SendAll(c, "ping", 4));
  char buf[16];
  // 400 ms keeps the first echo inside the clean phase of 500 ms.
  ASSERT_TRUE(testsupport::WaitReadable(c, 400));
  ASSERT_EQ(cn::platform::SocketRecv(c, buf, sizeof buf), 4);
  // Waiting for the log line, not for a fixed time, makes sure the second ping is sent with the
  // stall already on. The 300 ms of silence checked next fit well inside its 1 s.
  ASSERT_TRUE(relay_.WaitForLines("schedule: phase 2 (stall) for 1 s", 1, 2000)) << relay_.Log();
  ASSERT_TRUE(testsupport::SendAll(c, "ping", 4));
  EXPECT_FALSE(testsupport::WaitReadable(c, 300)) << "held by the stall";
  std::string got;
  EXPECT_EQ(ReadToEnd(c, &got), -1) << "reset as the last phase begins";
  // The reset is due 0.5 + 1 = 1.5 s into the schedule, but t0 is taken only once the relay is up
  // and c is connected; 1400 leaves 100 ms for that.
  EXPECT_GE(MsSince(t0), 1400);
  testsupport::CloseSocket(c);
  // Exactly one line: the last phase is entered once and the schedule does not start over.
  EXPECT_EQ(relay_.Lines("schedule: phase 3 (reset)").size(), 1u) << relay_.Log();
}

}  // namespace
