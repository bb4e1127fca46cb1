// SendBlock and RecvBlock against a scripted peer on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/proxy.h"
#include "tests/unit/proxy/fake_proxy.h"

namespace {

using faketest::FakeConn;
using faketest::FakeProxy;

cn::platform::Socket ConnectTo(uint16_t port) {
  cn::platform::Socket s = cn::platform::SocketTcp();
  EXPECT_EQ(0, cn::platform::SocketConnect(s, cn::platform::DottedToAddress("127.0.0.1"), port));
  return s;
}

class Blocks : public ::testing::Test {
 protected:
  // Both settings outlive a single test. The abort check in particular may hold a pointer to a
  // test's local counter, which must not be used after that test has returned.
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

// Counts its calls through ctx and asks for the abort from the third call on.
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

}  // namespace
