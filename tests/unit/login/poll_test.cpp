// The poll step over a real socket: retransmission driven by the seconds
// clock, partial sends, a full receive buffer, the server closing.
#include "login_fixture.h"
#include "platform/test_hooks.h"
#include "tests/support/process.h"

#include <algorithm>

namespace logintest {
namespace {

class PollTest : public LoginPeerTest {
 protected:
  // Polls a few steps at the current clock and returns the bytes the peer
  // has received in all. Loopback hands sent bytes over within the send.
  size_t PollAndCount(int steps = 20) {
    Poll(steps);
    peer.Drain(5);
    return peer.received().size();
  }
};

TEST_F(PollTest, RequestIsResentEveryTwoSecondsUntilTheFirstByteArrives) {
  ASSERT_TRUE(login.LoginKIV(10001, Bytes("pw"), 0));  // queued at 1000
  EXPECT_EQ(PollAndCount(), 62u);
  FakeSeconds() = 1001;
  EXPECT_EQ(PollAndCount(), 62u) << "1 second: no resend";
  FakeSeconds() = 1002;
  EXPECT_EQ(PollAndCount(), 124u) << "2 seconds: resent once";
  FakeSeconds() = 1003;
  EXPECT_EQ(PollAndCount(), 124u);
  FakeSeconds() = 1004;
  EXPECT_EQ(PollAndCount(), 186u) << "2 seconds later: again";
  const std::vector<unsigned char>& got = peer.received();
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 62, got.begin() + 62));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 62, got.begin() + 124));

  // One byte, not even a whole head: it still stops resending for good.
  // Loopback hands it over within the send, so the next steps read it.
  const unsigned char junk = 0x55;
  ASSERT_TRUE(peer.Send(&junk, 1));
  Poll(20);
  EXPECT_EQ(login.GetResult(), LOGIN_RESULT_PENDING) << "a reply may still follow the byte";
  for (int64_t t = 1006; t <= 1020; t += 2) {
    FakeSeconds() = t;
    EXPECT_EQ(PollAndCount(5), 186u) << "clock " << t;
  }
}

TEST_F(PollTest, PartialSendLeavesTheRestForTheNextStep) {
  cn::platform::SetSendLimitForTest(20);
  ASSERT_TRUE(login.LoginKIV(10001, Bytes("pw"), 0));
  const size_t expected[] = {20, 40, 60, 62, 62};
  for (size_t want : expected) EXPECT_EQ(PollAndCount(1), want);
  cn::platform::SetSendLimitForTest(0);
  // The pieces join into one whole request: same as an unlimited resend.
  FakeSeconds() = 1002;
  ASSERT_EQ(PollAndCount(2), 124u);  // queued after the write of one step, sent by the next
  const std::vector<unsigned char>& got = peer.received();
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 62, got.begin() + 62));
}

TEST_F(PollTest, FullReceiveBufferIsKeptAndPollingGoesOn) {
  ASSERT_TRUE(login.LoginKIV(10001, Bytes("pw"), 0));
  std::vector<unsigned char> flood(3000, 0xAB);
  ASSERT_TRUE(peer.Send(flood));
  Poll(50);  // more bytes wait than the buffer holds; every step still succeeds
  EXPECT_EQ(login.GetResult(), LOGIN_RESULT_FOREIGN);  // 0xABAB is not this sequence
}

TEST_F(PollTest, ServerCloseFailsTheStepAndDropsTheSocket) {
  ASSERT_TRUE(login.LoginKIV(10001, Bytes("pw"), 0));
  Poll(2);
  peer.CloseConnection();
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) failed = !login.Update();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(login.Update()) << "no socket: the wait fails";
  login.Close();  // nothing left to close
  EXPECT_EQ(login.GetResult(), LOGIN_RESULT_PENDING);
}

TEST(LoginSocketTest, WithoutSocketUpdateFailsAndConnectToClosedPortFails) {
  CLoginSocket login;
  EXPECT_FALSE(login.Update());
  login.Close();  // no socket: nothing happens
  login.Init(const_cast<char*>("127.0.0.1"), testsupport::FreeLoopbackPort(), nullptr);
  EXPECT_FALSE(login.Connect());
}

// Init takes its own copy of the caller's proxy settings, and a null record
// means a direct connection, also after an earlier Init with a proxy.
TEST(LoginSocketTest, InitCopiesOrClearsTheProxySettings) {
  testsupport::LoginPeer peer;
  ASSERT_TRUE(peer.listening());
  proxycfg direct;
  memset(&direct, 0, sizeof direct);
  proxycfg unknown = direct;
  unknown.type = 9;  // no such way to a server: the connect is refused at once
  const struct {
    const char* name;
    const proxycfg* atInit;
    proxycfg* changedAfterInit;  // the caller's record, altered before Connect
    bool connects;
  } cases[] = {
      {"unknown proxy type", &unknown, nullptr, false},
      {"null after a proxy", nullptr, nullptr, true},
      {"unknown type again", &unknown, nullptr, false},
      {"direct, caller's record altered later", &direct, &direct, true},
  };
  CLoginSocket login;  // one object through every case, as a game reuses it
  for (const auto& c : cases) {
    login.Init(const_cast<char*>("127.0.0.1"), peer.port(), c.atInit);
    if (c.changedAfterInit) c.changedAfterInit->type = 9;
    EXPECT_EQ(login.Connect(), c.connects) << c.name;
    if (c.connects) {
      EXPECT_TRUE(peer.Accept()) << c.name;
      peer.CloseConnection();
    }
    login.Close();
  }
}

}  // namespace
}  // namespace logintest
