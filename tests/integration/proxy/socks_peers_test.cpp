// SOCKS4 and SOCKS5 against dante and microsocks started on loopback.
#include "tests/integration/proxy/peer_util.h"

namespace cn::proxy {
namespace {

using peertest::ConnectAndEcho;
using proxytest::Config;
using testsupport::DanteMode;

TEST(Dante, NoAuthCarriesSocks4AndSocks5AndRefusesTheBlockedAddress) {
  auto dante = testsupport::StartDante(DanteMode::kNoAuth);
  REQUIRE_PEER(dante);
  testsupport::EchoServer echo;
  testsupport::EchoServer blocked("127.0.0.3", echo.port());
  struct Case {
    int16_t type;
    const char* server;
    int32_t result;
  } cases[] = {
      {PROXY_TYPE_SOCKS4, "127.0.0.1", PROXY_OK},
      {PROXY_TYPE_SOCKS5, "127.0.0.1", PROXY_OK},
      {PROXY_TYPE_SOCKS4, "127.0.0.3", PROXY_ERR_SOCKS_ANSWER},  // rejected (0x5B)
      {PROXY_TYPE_SOCKS5, "127.0.0.3", PROXY_ERR_SOCKS_REPLY},   // not allowed (0x02)
  };
  for (const Case& c : cases) {
    bool echoed = false;
    EXPECT_EQ(c.result, ConnectAndEcho(Config(c.type, dante->port(), "someone", "pw"), echo.port(), &echoed, c.server))
        << c.type << " " << c.server << "\n"
        << dante->LogText();
    EXPECT_EQ(c.result == PROXY_OK, echoed);
  }
}

TEST(Dante, UsernameMethodChecksSystemUsers) {
  testsupport::SystemUser user("cnproxyt", "Right-pw-1");
  if (!user.ok()) GTEST_SKIP() << user.why();
  auto dante = testsupport::StartDante(DanteMode::kUsername);
  REQUIRE_PEER(dante);
  testsupport::EchoServer echo;
  struct Case {
    const char* user;
    const char* password;
    int32_t result;
  } cases[] = {
      {"cnproxyt", "Right-pw-1", PROXY_OK},
      {"cnproxyt", "wrong", PROXY_ERR_SOCKS_STATUS},
      {"", "", PROXY_ERR_SOCKS_STATUS},
  };
  for (const Case& c : cases) {
    bool echoed = false;
    EXPECT_EQ(c.result,
              ConnectAndEcho(Config(PROXY_TYPE_SOCKS5, dante->port(), c.user, c.password), echo.port(), &echoed))
        << c.user << "/" << c.password << "\n"
        << dante->LogText();
    EXPECT_EQ(c.result == PROXY_OK, echoed);
  }
}

TEST(Microsocks, ChecksUserNameAndPassword) {
  auto socks = testsupport::StartMicrosocks("mu", "mpw");
  REQUIRE_PEER(socks);
  testsupport::EchoServer echo;
  bool echoed = false;
  EXPECT_EQ(PROXY_OK, ConnectAndEcho(Config(PROXY_TYPE_SOCKS5, socks->port(), "mu", "mpw"), echo.port(), &echoed));
  EXPECT_TRUE(echoed);
  EXPECT_EQ(PROXY_ERR_SOCKS_STATUS,
            ConnectAndEcho(Config(PROXY_TYPE_SOCKS5, socks->port(), "mu", "bad"), echo.port(), &echoed));
  // A SOCKS4 client gets no answer it accepts.
  int32_t r = ConnectAndEcho(Config(PROXY_TYPE_SOCKS4, socks->port()), echo.port(), &echoed);
  EXPECT_EQ(PROXY_ERR_SOCKS_ANSWER, r);
}

TEST(SocksPeers, AStoppedProxyFailsTheConnectStep) {
  uint16_t port;
  {
    // The inner scope ends the peer's life and keeps only its port number. If REQUIRE_PEER leaves
    // the test, port is never read unset.
    auto socks = testsupport::StartMicrosocks("mu", "mpw");
    REQUIRE_PEER(socks);
    port = socks->port();
  }
  bool echoed;
  // Port 1 is a filler for the target: the failure comes at the step to the proxy, before the
  // target matters.
  EXPECT_EQ(PROXY_ERR_SOCKS_CONNECT, ConnectAndEcho(Config(PROXY_TYPE_SOCKS5, port), 1, &echoed));
  EXPECT_EQ(PROXY_ERR_SOCKS_CONNECT, ConnectAndEcho(Config(PROXY_TYPE_SOCKS4, port), 1, &echoed));
}

}  // namespace
}  // namespace cn::proxy
