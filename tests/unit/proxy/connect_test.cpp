// The connect: host-name resolution, SendBlock and RecvBlock against a scripted
// peer on loopback, and ProxyConnect's dispatch and the socket it leaves in the
// caller's field.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "proxy/proxy.h"
#include "tests/support/process.h"
#include "tests/unit/proxy/fake_proxy.h"
#include "tests/unit/proxy/proxy_test_util.h"

namespace cn::proxy {
namespace {

using faketest::FakeConn;
using faketest::FakeProxy;
using proxytest::Config;
using proxytest::Connected;
using proxytest::Loopback;

TEST(ResolveHost, TextStartingWithADigitIsReturnedUnchanged) {
  for (const char* text : {"10.0.0.5", "127.0.0.1", "1nvalid.example", "0"}) {
    EXPECT_EQ(text, ResolveHost(text)) << text;  // the same pointer: no lookup
  }
}

TEST(ResolveHost, NamesAreLookedUpAndUnknownNamesGiveNone) {
  EXPECT_EQ(nullptr, ResolveHost(nullptr));
  EXPECT_EQ(nullptr, ResolveHost("no-such-host.invalid"));
  const char* local = ResolveHost("localhost");
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(0, std::string(local).rfind("127.", 0)) << local;
}

TEST(ResolveHost, ResultsArePerThread) {
  const char* mine = ResolveHost("localhost");
  ASSERT_NE(nullptr, mine);
  std::string before = mine;
  const char* other = nullptr;
  std::thread t([&] { other = ResolveHost("localhost"); });
  t.join();
  ASSERT_NE(nullptr, other);
  EXPECT_NE(static_cast<const void*>(mine), static_cast<const void*>(other));
  EXPECT_EQ(before, std::string(mine));
}

cn::platform::Socket ConnectTo(uint16_t port) {
  cn::platform::Socket s = cn::platform::SocketTcp();
  EXPECT_EQ(0, cn::platform::SocketConnect(s, cn::platform::DottedToAddress("127.0.0.1"), port));
  return s;
}

class Blocks : public ::testing::Test {
 protected:
  void TearDown() override {
    SetProxyReadTimeout(0);
    SetThreadProxyAbortCheck(nullptr, nullptr);
  }
};

TEST_F(Blocks, BudgetZeroMakesExactlyOneRead) {
  FakeProxy peer([](FakeConn& c, int) {
    c.Send("12345");
    c.WaitClosed();
  });
  cn::platform::Socket s = ConnectTo(peer.port());
  char buf[8] = {0};
  int len = 8;
  EXPECT_EQ(0, RecvBlock(s, buf, len, 0));
  EXPECT_EQ(5, len);
  EXPECT_EQ(std::string("12345"), std::string(buf, 5));
  cn::platform::SocketClose(s);
}

TEST_F(Blocks, ABudgetGathersAReplySplitOverReads) {
  FakeProxy peer([](FakeConn& c, int) {
    c.Send("1234");
    cn::platform::SleepMs(30);
    c.Send("5678");
    c.WaitClosed();
  });
  cn::platform::Socket s = ConnectTo(peer.port());
  char buf[8] = {0};
  int len = 8;
  EXPECT_EQ(1, RecvBlock(s, buf, len, 3000));
  EXPECT_EQ(8, len);
  EXPECT_EQ(std::string("12345678"), std::string(buf, 8));
  cn::platform::SocketClose(s);
}

TEST_F(Blocks, PeerClosingBeforeSendingGivesZero) {
  FakeProxy peer([](FakeConn&, int) {});
  cn::platform::Socket s = ConnectTo(peer.port());
  char buf[8];
  int len = 8;
  EXPECT_EQ(0, RecvBlock(s, buf, len, 0));
  EXPECT_EQ(0, len);
  cn::platform::SocketClose(s);
}

TEST_F(Blocks, ASilentPeerEndsAsAFailedReadAfterTheReadTimeOut) {
  SetProxyReadTimeout(100);
  FakeProxy peer([](FakeConn& c, int) { c.WaitClosed(); });
  cn::platform::Socket s = ConnectTo(peer.port());
  char buf[8];
  int len = 8;
  EXPECT_EQ(0, RecvBlock(s, buf, len, 0));
  EXPECT_EQ(-1, len);
  cn::platform::SocketClose(s);
}

bool AbortAfterCalls(void* ctx) { return ++*static_cast<int*>(ctx) >= 3; }

TEST_F(Blocks, AnAbortCheckEndsAWaitEarly) {
  // With an hour-long read bound, only the abort check can end this read.
  SetProxyReadTimeout(3600 * 1000);
  int calls = 0;
  SetThreadProxyAbortCheck(AbortAfterCalls, &calls);
  FakeProxy peer([](FakeConn& c, int) { c.WaitClosed(); });
  cn::platform::Socket s = ConnectTo(peer.port());
  char buf[8];
  int len = 8;
  EXPECT_EQ(0, RecvBlock(s, buf, len, 0));
  EXPECT_EQ(-1, len);
  EXPECT_EQ(3, calls);
  cn::platform::SocketClose(s);
}

TEST_F(Blocks, APartialSendIsAFailure) {
  FakeProxy peer([](FakeConn& c, int) { c.WaitClosed(); });
  cn::platform::Socket s = ConnectTo(peer.port());
  // A non-blocking socket whose peer does not read takes only part of a large
  // buffer in one send.
  cn::platform::SocketSetRecvBufferSize(s, 4096);
  ASSERT_EQ(0, cn::platform::SocketSetNonBlocking(s, true));
  std::vector<char> big(32 << 20, 'x');
  EXPECT_EQ(0, SendBlock(s, big.data(), static_cast<int>(big.size())));
  EXPECT_EQ(1, SendBlock(s, "", 0));
  cn::platform::SocketClose(s);
}

TEST_F(Blocks, SendingToAClosedPeerIsAnErrorNotASignal) {
  FakeProxy peer([](FakeConn&, int) {});
  cn::platform::Socket s = ConnectTo(peer.port());
  char buf[1];
  int len = 1;
  RecvBlock(s, buf, len, 0);  // the peer has closed
  std::vector<char> data(1 << 16, 'y');
  int results = 0;
  for (int i = 0; i < 20; ++i) results += SendBlock(s, data.data(), static_cast<int>(data.size()));
  EXPECT_LT(results, 20);  // the process is still alive and the sends failed
  cn::platform::SocketClose(s);
}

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
}  // namespace cn::proxy
