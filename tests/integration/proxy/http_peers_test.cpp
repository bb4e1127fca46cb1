// The HTTP tunnel against squid and tinyproxy started on loopback.
#include "tests/integration/proxy/peer_util.h"

#include "tests/support/test_os.h"

namespace cn::proxy {
namespace {

using peertest::ConnectAndEcho;
using peertest::TunnelAttempt;
using proxytest::Config;
using testsupport::SquidMode;

// A loopback address of its own for the servers on port 443.
std::string Address443() { return "127.0.44." + std::to_string(testsupport::ProcessId() % 250 + 1); }

TEST(Squid, AnOpenProxyTunnelsOnTheFirstAttempt) {
  auto squid = testsupport::StartSquid(SquidMode::kOpen);
  REQUIRE_PEER(squid);
  testsupport::EchoServer echo;
  bool echoed = false;
  EXPECT_EQ(1, TunnelAttempt(Config(PROXY_TYPE_HTTP, squid->port(), "u", "p"), echo.port(), &echoed))
      << squid->LogText();
  EXPECT_TRUE(echoed);
  EXPECT_EQ(PROXY_OK, ConnectAndEcho(Config(PROXY_TYPE_HTTP, squid->port()), echo.port(), &echoed));
  EXPECT_TRUE(echoed);
}

TEST(Squid, APort443OnlyProxyIsPassedByTheSecondAttempt) {
  auto squid = testsupport::StartSquid(SquidMode::kOnly443);
  REQUIRE_PEER(squid);
  std::string ip = Address443();
  testsupport::EchoServer echo(ip.c_str(), 443);
  ASSERT_TRUE(echo.ok()) << "cannot listen on " << ip << ":443";
  bool echoed = false;
  EXPECT_EQ(2, TunnelAttempt(Config(PROXY_TYPE_HTTP, squid->port()), 5555, &echoed, ip.c_str())) << squid->LogText();
  EXPECT_TRUE(echoed);
}

TEST(Squid, BasicAuthenticationWinsTheThirdAttemptWithTheRightPassword) {
  auto squid = testsupport::StartSquid(SquidMode::kBasic, "sq", "sq-pass");
  REQUIRE_PEER(squid);
  testsupport::EchoServer echo;
  bool echoed = false;
  EXPECT_EQ(3, TunnelAttempt(Config(PROXY_TYPE_HTTP, squid->port(), "sq", "sq-pass"), echo.port(), &echoed))
      << squid->LogText();
  EXPECT_TRUE(echoed);
  EXPECT_EQ(PROXY_ERR_HTTP_TUNNEL,
            ConnectAndEcho(Config(PROXY_TYPE_HTTP, squid->port(), "sq", "wrong"), echo.port(), &echoed));
}

TEST(Squid, AMalformedNtlmChallengeFailsTheNtlmAttemptsCleanly) {
  auto squid = testsupport::StartSquid(SquidMode::kNtlmFake, "sq", "sq-pass");
  REQUIRE_PEER(squid);
  testsupport::EchoServer echo;
  bool echoed = false;
  // Basic credentials squid does not know: only NTLM could pass, and the
  // fake helper's challenge is refused by the NTLM provider.
  EXPECT_EQ(0, TunnelAttempt(Config(PROXY_TYPE_HTTP, squid->port(), "nobody", "x", "DOM"), echo.port(), &echoed))
      << squid->LogText();
  // The right Basic credentials still pass on the same proxy.
  EXPECT_EQ(3, TunnelAttempt(Config(PROXY_TYPE_HTTP, squid->port(), "sq", "sq-pass"), echo.port(), &echoed));
  EXPECT_TRUE(echoed);
}

TEST(Tinyproxy, BasicAuthenticationWinsTheThirdAttempt) {
  auto tiny = testsupport::StartTinyproxy("tu", "tpw");
  REQUIRE_PEER(tiny);
  testsupport::EchoServer echo;
  bool echoed = false;
  EXPECT_EQ(3, TunnelAttempt(Config(PROXY_TYPE_HTTP, tiny->port(), "tu", "tpw"), echo.port(), &echoed))
      << tiny->LogText();
  EXPECT_TRUE(echoed);
  // Wrong credentials get 401 rather than 407: still no tunnel.
  EXPECT_EQ(PROXY_ERR_HTTP_TUNNEL,
            ConnectAndEcho(Config(PROXY_TYPE_HTTP, tiny->port(), "tu", "bad"), echo.port(), &echoed));
}

TEST(HttpPeers, AStoppedProxyFailsEveryAttempt) {
  uint16_t port = testsupport::FreeLoopbackPort();
  bool echoed;
  EXPECT_EQ(PROXY_ERR_HTTP_TUNNEL, ConnectAndEcho(Config(PROXY_TYPE_HTTP, port), 1, &echoed));
}

}  // namespace
}  // namespace cn::proxy
