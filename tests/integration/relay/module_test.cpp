// The module through a bad network on purpose: the real cn-relay between the
// real module (CNetwork, CLoginSocket) and the real reference server, each
// fault giving the module's documented reaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cn/login.h"
#include "cn/network.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/integration/relay/relay_peer.h"
#include "tests/support/connection_test.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/net_test_env.h"

namespace {

using testsupport::NowMs;
using testsupport::WaitFor;

const char kKeyHex[] = "00112233445566778899aabbccddeeff";

class Through : public testsupport::ConnectionTest {
 protected:
  // The game server echoing 2001 and 2000 (or running the script given),
  // then the relay before it.
  void StartBoth(std::vector<std::string> relayOptions,
                 const std::string& scriptText = "on 2001 echo\non 2000 echo\n") {
    std::string script = server_.WriteTempFile("script.txt", scriptText);
    std::vector<std::string> opts = {"--proto", work_.DescriptionPath(), "--key", kKeyHex, "--script", script};
    ASSERT_TRUE(server_.Start(opts)) << server_.Log();
    relayOptions.insert(relayOptions.begin(), {"--upstream", "127.0.0.1:" + std::to_string(server_.port())});
    ASSERT_TRUE(relay_.Start(relayOptions)) << relay_.Log();
  }
  void Connect() {
    ASSERT_TRUE(Create(relay_.port()));
    ASSERT_TRUE(Connected(10000)) << relay_.Log();
    tagCSSvrPkg* key = Next(5000);
    ASSERT_NE(key, nullptr) << relay_.Log() << server_.Log();
    ASSERT_EQ(key->stHead.shMsgID, 1028);
    net_->FreeRecvMsg(key);
  }
  bool SendSeq(uint32_t seq) {
    uint8_t rec[16] = {};
    std::memcpy(rec, &seq, 4);
    return net_->SendMsg(2001, rec, sizeof rec);
  }
  // One echo's round trip in microseconds (-1: none came).
  int64_t RoundTripUs() {
    uint8_t rec[16] = {7};
    const auto t0 = std::chrono::steady_clock::now();
    if (!net_->SendMsg(2000, rec, sizeof rec)) return -1;
    tagCSSvrPkg* back = Next(5000);
    const auto t1 = std::chrono::steady_clock::now();
    if (!back) return -1;
    net_->FreeRecvMsg(back);
    return std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
  }
  int64_t MedianRoundTripUs(int n) {
    std::vector<int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(RoundTripUs());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  relaytest::Answer AddToxic(const nlohmann::json& toxic) {
    return relay_.Post("/proxies/cn-relay/toxics", toxic.dump());
  }

  testsupport::RefServerPeer server_;
  relaytest::RelayPeer relay_;
};

TEST_F(Through, RoundTripGainsTwiceTheLatencyWithinFivePercent) {
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--latency", "50"}));
  // The base: the same server straight.
  ASSERT_TRUE(Create(server_.port()));
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTED; }, 10000));
  tagCSSvrPkg* key = Next(5000);
  ASSERT_NE(key, nullptr);
  net_->FreeRecvMsg(key);
  const int64_t base = MedianRoundTripUs(9);
  CNetwork::Destroy(net_);
  net_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(Connect());
  const int64_t through = MedianRoundTripUs(9);
  const double want = static_cast<double>(base) + 100000;
  EXPECT_NEAR(static_cast<double>(through), want, want * 0.05) << "base " << base << " us";
}

TEST_F(Through, BandwidthIsHeldWithinTenPercent) {
  const int rate = 300000;
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--bandwidth", std::to_string(rate)},
                                    "on connect send 2002 zeros:40000 times 16\n"));
  ASSERT_TRUE(Create(relay_.port()));
  // From the first 40 KB to the whole of the 16 packages (and the key
  // message), the module's own count of bytes read.
  const double total = 16.0 * (16 + 40000);
  ASSERT_TRUE(WaitFor([&] { return net_->GetReadBytes() >= 40000; }, 10000)) << relay_.Log();
  const auto t0 = std::chrono::steady_clock::now();
  const double b0 = net_->GetReadBytes();
  while (net_->GetReadBytes() < total) {
    while (tagCSSvrPkg* rec = net_->RecvMsg()) net_->FreeRecvMsg(rec);
    cn::platform::SleepMs(1);
    ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << net_->GetReadBytes();
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double measured = (net_->GetReadBytes() - b0) / s;
  EXPECT_NEAR(measured, rate, rate * 0.10);
}

TEST_F(Through, AStallShowsInTheReceiveIdleTimeAndTheKeepAlive) {
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--api", "127.0.0.1:0"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(AddToxic({{"name", "hold"}, {"type", "stall"}, {"stream", "downstream"}}).status, 200);
  // Nothing was sent yet, so the keep-alive leaves at once; the stall holds
  // its answer.
  net_->SetPing(true);
  ASSERT_TRUE(WaitFor(
      [&] {
        auto j = nlohmann::json::parse(relay_.Get("/proxies/cn-relay").body, nullptr, false);
        return !j.is_discarded() && j["counters"]["upstream"]["packages"].get<int>() >= 1;
      },
      5000))
      << relay_.Log();
  cn::platform::SleepMs(2000);
  EXPECT_GE(net_->GetRecvIdleMs(), 2000u);
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
  EXPECT_EQ(net_->RecvMsg(), nullptr);
  ASSERT_EQ(relay_.Delete("/proxies/cn-relay/toxics/hold").status, 204);
  tagCSSvrPkg* pong = Next(3000);
  ASSERT_NE(pong, nullptr) << relay_.Log();
  EXPECT_EQ(pong->stHead.shMsgID, 1);
  net_->FreeRecvMsg(pong);
  EXPECT_LT(net_->GetRecvIdleMs(), 500u);
  // The delay the keep-alive measured is the time the stall held it.
  EXPECT_GE(net_->GetDelay(), 2000u);
  EXPECT_LE(net_->GetDelay(), 2500u);
}

// A connection cut by the relay, each way: the failed state with the error
// and the log line of its cause.
struct Cut {
  const char* name;
  const char* toxic;  // JSON
  const char* logLine;
  int netErr;  // the socket error the module keeps (0: unchanged)
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class CutThrough : public Through, public ::testing::WithParamInterface<Cut> {};

TEST_P(CutThrough, GivesTheFailedStateWithItsErrorText) {
  const Cut& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--api", "127.0.0.1:0"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  testsupport::NetLogReader log;
  ASSERT_EQ(AddToxic(nlohmann::json::parse(c.toxic)).status, 200);
  ASSERT_TRUE(SendSeq(1));
  // Failed once the game has taken what came before the cut (the echo may
  // have come).
  ASSERT_TRUE(WaitFor(
      [&] {
        while (tagCSSvrPkg* rec = net_->RecvMsg()) net_->FreeRecvMsg(rec);
        return net_->GetState() == NETWORK_STATE_FAILED;
      },
      5000))
      << relay_.Log();
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NET_DOWN);
  EXPECT_EQ(net_->GetLastNetErr(), c.netErr);
  EXPECT_EQ(log.Count(c.logLine), 1) << testing::PrintToString(log.Lines());
  EXPECT_NE(std::string(NetworkErrorText(net_->GetLastErr())).find("the connection broke"), std::string::npos);
  // The relay's line tells the reset from the close.
  ASSERT_TRUE(relay_.WaitForLines("connection 1 ", 1, 3000)) << relay_.Log();
  EXPECT_EQ(relay_.Lines("connection 1 ")[0].find("(reset: ") != std::string::npos, c.netErr != 0) << relay_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutThrough,
    ::testing::Values(Cut{"reset_peer", R"({"type": "reset_peer", "attributes": {"timeout": 0}})",
                          "NETWORK_ERR_NET_DOWN, recv len = 0, neterr=104, winerr=104", 104},
                      Cut{"limit_data", R"({"type": "limit_data", "stream": "upstream", "attributes": {"bytes": 20}})",
                          "NETWORK_ERR_NET_DOWN, recv len = 0", 0},
                      Cut{"limit_time", R"({"type": "limit_time", "attributes": {"timeout": 100}})",
                          "NETWORK_ERR_NET_DOWN, recv len = 0", 0}),
    [](const ::testing::TestParamInfo<Cut>& i) { return std::string(i.param.name); });

// Each package fault on the second of four numbered echoes, and what the
// module makes of it: the numbers it hands the game and the lines it logs.
struct PackageFault {
  const char* name;
  const char* toxic;  // JSON
  std::vector<uint32_t> seqs;
  std::vector<std::string> logLines;  // lines the module logs, in order
  int atLeastMs = 0;                  // the least time until the last echo came
};

void PrintTo(const PackageFault& f, std::ostream* os) { *os << f.name; }

class PackageFaultThrough : public Through, public ::testing::WithParamInterface<PackageFault> {};

TEST_P(PackageFaultThrough, GivesTheModulesDocumentedReaction) {
  const PackageFault& f = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--api", "127.0.0.1:0"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  relaytest::Answer added = AddToxic(nlohmann::json::parse(f.toxic));
  ASSERT_EQ(added.status, 200) << added.body;
  testsupport::NetLogReader log;
  const int64_t t0 = NowMs();
  for (uint32_t seq = 0; seq < 4; ++seq) {
    ASSERT_TRUE(SendSeq(seq));
    cn::platform::SleepMs(20);
  }
  int64_t lastMs = 0;
  std::vector<uint32_t> got;
  while (tagCSSvrPkg* rec = Next(1500)) {
    if (rec->stHead.shMsgID == 2001) {
      uint32_t seq;
      std::memcpy(&seq, rec->abyBody, 4);
      got.push_back(seq);
      lastMs = NowMs() - t0;
    }
    net_->FreeRecvMsg(rec);
  }
  EXPECT_EQ(got, f.seqs) << relay_.Log();
  EXPECT_EQ(log.Lines(), f.logLines);
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
  EXPECT_GE(lastMs, f.atLeastMs);
  // The relay tells each fault it applied.
  EXPECT_FALSE(relay_.Lines("connection 1 ").empty()) << relay_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PackageFaultThrough,
    ::testing::Values(
        PackageFault{"drop", R"({"type": "pkg_drop", "attributes": {"id": 2001, "nth": 2}})", {0, 2, 3}, {}},
        PackageFault{
            "duplicate", R"({"type": "pkg_duplicate", "attributes": {"id": 2001, "nth": 2}})", {0, 1, 1, 2, 3}, {}},
        PackageFault{"reorder", R"({"type": "pkg_reorder", "attributes": {"id": 2001, "nth": 2}})", {0, 2, 1, 3}, {}},
        PackageFault{"corrupt",
                     R"({"type": "pkg_corrupt", "attributes": {"id": 2001, "nth": 2, "offset": 23}})",
                     {0, 2, 3},
                     {"NETWORK_ERR_DECRYPT_FAILED", "Unpack error! free recv msg.", ""}},
        PackageFault{
            "hold", R"({"type": "pkg_hold", "attributes": {"id": 2001, "nth": 2, "duration": 600}})", {0, 1, 2, 3}, {}},
        PackageFault{"split", R"({"type": "pkg_split", "attributes": {"at": 9, "gap": 30}})", {0, 1, 2, 3}, {}},
        PackageFault{
            "coalesce", R"({"type": "pkg_coalesce", "attributes": {"count": 3, "wait": 200}})", {0, 1, 2, 3}, {}},
        PackageFault{"drop_upstream",
                     R"({"type": "pkg_drop", "stream": "upstream", "attributes": {"id": 2001, "nth": 2}})",
                     {0, 2, 3},
                     {}}),
    [](const ::testing::TestParamInfo<PackageFault>& i) { return std::string(i.param.name); });

// The same seed, faults and traffic twice give the same delays, connection
// by connection; another seed gives others.
TEST_F(Through, TheSameSeedTwiceGivesIdenticalTimings) {
  std::string script = server_.WriteTempFile("echo.txt", "on 2000 echo\n");
  ASSERT_TRUE(server_.Start({"--proto", work_.DescriptionPath(), "--key", kKeyHex, "--script", script}))
      << server_.Log();
  struct Run {
    std::vector<int64_t> rtts;
    std::string timing;
  };
  auto run = [&](const char* seed) {
    Run r;
    relaytest::RelayPeer relay;
    EXPECT_TRUE(relay.Start({"--upstream", "127.0.0.1:" + std::to_string(server_.port()), "--latency", "30", "--jitter",
                             "20", "--seed", seed}))
        << relay.Log();
    EXPECT_TRUE(Create(relay.port()));
    EXPECT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTED; }, 10000));
    if (tagCSSvrPkg* key = Next(5000)) net_->FreeRecvMsg(key);
    for (int i = 0; i < 8; ++i) r.rtts.push_back(RoundTripUs());
    CNetwork::Destroy(net_);
    net_ = nullptr;
    EXPECT_TRUE(relay.WaitForLines("connection 1 ", 1, 5000)) << relay.Log();
    std::vector<std::string> end = relay.Lines("connection 1 ");
    if (!end.empty()) r.timing = end[0].substr(end[0].rfind("timing "));
    return r;
  };
  const Run a = run("42"), b = run("42"), c = run("43");
  // The relay's own account of its draws is exact; the round trips the
  // game measured agree trip by trip, but for the machine's noise, which
  // the median of the differences leaves out.
  EXPECT_EQ(a.timing, b.timing);
  EXPECT_NE(a.timing, c.timing);
  auto medianGapUs = [](const std::vector<int64_t>& x, const std::vector<int64_t>& y) {
    std::vector<int64_t> gaps;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) gaps.push_back(std::llabs(x[i] - y[i]));
    std::sort(gaps.begin(), gaps.end());
    return gaps.empty() ? -1 : gaps[gaps.size() / 2];
  };
  ASSERT_EQ(a.rtts.size(), 8u);
  EXPECT_LT(medianGapUs(a.rtts, b.rtts), 2000) << testing::PrintToString(a.rtts) << testing::PrintToString(b.rtts);
  EXPECT_GT(medianGapUs(a.rtts, c.rtts), 4000) << testing::PrintToString(a.rtts) << testing::PrintToString(c.rtts);
}

// ------------------------------------------------------------------ login ----

int64_t g_now = 5000;
int64_t FakeNow() { return g_now; }

class LoginThrough : public ::testing::Test {
 protected:
  void TearDown() override { cn::platform::SetSecondsClockForTest(nullptr); }
};

// A login across 300 ms each way is answered after the round trip, sent once;
// across a second each way the request goes out again when the seconds
// clock has moved on by 2, and the answer to the first copy is taken.
TEST_F(LoginThrough, SucceedsAcrossLatencyAndRetransmitsAsItShould) {
  struct Case {
    int latencyMs;
    bool clockMovesOn;
    size_t requests;
  } cases[] = {{300, false, 1}, {1000, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latencyMs);
    testsupport::RefServerPeer server;
    const std::string passwords = server.WriteTempFile("passwords", "open sesame\n");
    ASSERT_TRUE(server.Start({"--account-port", "0", "--account", "20071", "--password-file", passwords}))
        << server.Log();
    ASSERT_TRUE(server.WaitForLines("account service listening on ", 1, 5000));
    const std::string port = server.Lines("account service listening on ")[0].substr(29);
    relaytest::RelayPeer relay;
    ASSERT_TRUE(relay.Start({"--upstream", "127.0.0.1:" + port, "--latency", std::to_string(c.latencyMs)}))
        << relay.Log();
    g_now = 5000;
    cn::platform::SetSecondsClockForTest(&FakeNow);
    CLoginSocket login;
    login.Init(const_cast<char*>("127.0.0.1"), relay.port(), nullptr);
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(login.LoginKIV(20071, reinterpret_cast<const unsigned char*>("open sesame"), 0));
    const int64_t t0 = NowMs();
    int r = LOGIN_RESULT_PENDING;
    while (r == LOGIN_RESULT_PENDING && NowMs() - t0 < 8000) {
      ASSERT_TRUE(login.Update());
      if (c.clockMovesOn && NowMs() - t0 > 200) g_now = 5002;
      r = login.GetResult();
    }
    const int64_t took = NowMs() - t0;
    EXPECT_EQ(r, LOGIN_RESULT_ACCEPTED) << relay.Log() << server.Log();
    EXPECT_GE(took, 2 * c.latencyMs);
    EXPECT_LT(took, 2 * c.latencyMs + 1000);
    ASSERT_TRUE(server.WaitForLines("account: request ", c.requests, 3000)) << server.Log();
    cn::platform::SleepMs(200);
    EXPECT_EQ(server.Lines("account: request ").size(), c.requests) << server.Log();
    login.Close();
  }
}

}  // namespace
