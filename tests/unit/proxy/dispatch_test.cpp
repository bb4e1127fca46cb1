// ProxyConnect's dispatch and the socket it leaves in the caller's field.
#include <gtest/gtest.h>

#include "proxy/proxy.h"
#include "tests/support/process.h"
#include "tests/unit/proxy/fake_proxy.h"
#include "tests/unit/proxy/proxy_test_util.h"

namespace {

using faketest::FakeConn;
using faketest::FakeProxy;
using proxytest::Config;
using proxytest::Connected;
using proxytest::Loopback;

TEST(ProxyConnect, AnAllZeroConfigConnectsDirectly) {
  testsupport::EchoServer echo;
  proxycfg cfg;
  memset(&cfg, 0, sizeof cfg);
  SockAddrIn server = Loopback(echo.port());
  for (const proxycfg* c : {static_cast<const proxycfg*>(&cfg), static_cast<const proxycfg*>(nullptr)}) {
    cn::platform::Socket s = cn::platform::kInvalidSocket;
    ASSERT_EQ(PROXY_OK, ProxyConnect(s, &server, sizeof server, c));
    EXPECT_EQ("direct", proxytest::EchoThrough(s, "direct"));
    cn::platform::SocketClose(s);
  }
}

TEST(ProxyConnect, RejectsUnknownTypesAndLeavesTheNewSocket) {
  testsupport::EchoServer echo;
  SockAddrIn server = Loopback(echo.port());
  for (int16_t type : {int16_t(4), int16_t(-1), int16_t(0x7FFF)}) {
    proxycfg cfg = Config(type, echo.port());
    cn::platform::Socket s = cn::platform::kInvalidSocket;
    EXPECT_EQ(PROXY_ERR_BAD_TYPE, ProxyConnect(s, &server, sizeof server, &cfg)) << type;
    EXPECT_NE(cn::platform::kInvalidSocket, s);
    EXPECT_FALSE(Connected(s));
    cn::platform::SocketClose(s);
  }
}

TEST(ProxyConnect, DirectToAClosedPortFailsAndLeavesAnUnconnectedSocket) {
  uint16_t port = testsupport::FreeLoopbackPort();
  proxycfg cfg = Config(PROXY_TYPE_DIRECT, 0);
  SockAddrIn server = Loopback(port);
  cn::platform::Socket s = cn::platform::kInvalidSocket;
  EXPECT_EQ(PROXY_ERR_DIRECT, ProxyConnect(s, &server, sizeof server, &cfg));
  ASSERT_NE(cn::platform::kInvalidSocket, s);
  EXPECT_FALSE(Connected(s));
  cn::platform::SocketClose(s);
}

TEST(ProxyConnect, ABadAddressFailsAsADirectConnection) {
  proxycfg cfg = Config(PROXY_TYPE_DIRECT, 0);
  SockAddrIn server = Loopback(1);
  cn::platform::Socket s = cn::platform::kInvalidSocket;
  EXPECT_EQ(PROXY_ERR_DIRECT, ProxyConnect(s, &server, 8, &cfg));
  EXPECT_EQ(PROXY_ERR_DIRECT, ProxyConnect(s, nullptr, 16, &cfg));
  cn::platform::SocketClose(s);
}

TEST(ProxyConnect, CallingAgainClosesTheFirstSocket) {
  FakeProxy server([](FakeConn& c, int) { c.WaitClosed(); });
  proxycfg cfg = Config(PROXY_TYPE_DIRECT, 0);
  SockAddrIn addr = Loopback(server.port());
  cn::platform::Socket s = cn::platform::kInvalidSocket;
  ASSERT_EQ(PROXY_OK, ProxyConnect(s, &addr, sizeof addr, &cfg));
  ASSERT_EQ(PROXY_OK, ProxyConnect(s, &addr, sizeof addr, &cfg));
  // The server serves one connection at a time: it reaches the second only
  // once the first was closed by the second ProxyConnect.
  cn::platform::SocketSend(s, "second", 6);
  cn::platform::SocketClose(s);
  for (int i = 0; i < 500 && server.Received().size() < 2; ++i) cn::platform::SleepMs(10);
  std::vector<std::string> got = server.Received();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("", got[0]);
  EXPECT_EQ("second", got[1]);
}

}  // namespace
