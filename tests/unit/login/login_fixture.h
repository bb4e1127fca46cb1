#pragma once
// A login socket connected to a bare loopback peer, with the seconds clock
// under the test's control.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cn/login.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/support/login_peer.h"

namespace logintest {

inline int64_t& FakeSeconds() {
  static int64_t now = 1000;
  return now;
}
inline int64_t ReadFakeSeconds() { return FakeSeconds(); }

class LoginPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSeconds() = 1000;
    cn::platform::SetSecondsClockForTest(&ReadFakeSeconds);
    ASSERT_TRUE(peer.listening());
    login.Init(const_cast<char*>("127.0.0.1"), peer.port(), nullptr);
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(peer.Accept());
  }
  void TearDown() override {
    cn::platform::SetSendLimitForTest(0);
    cn::platform::SetSecondsClockForTest(nullptr);
  }

  // Runs n poll steps; fails the test if one of them fails.
  void Poll(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(login.Update()) << "step " << i;
  }
  // Polls until the login gives something other than "keep polling".
  int PollForResult(int maxSteps = 3000) {
    int r = LOGIN_RESULT_PENDING;
    for (int i = 0; i < maxSteps && r == LOGIN_RESULT_PENDING; ++i) {
      if (!login.Update()) break;
      r = login.GetResult();
    }
    return r;
  }
  // Queues a login and returns the request as the peer received it.
  std::vector<unsigned char> Request(int account, const unsigned char* pw, int form) {
    size_t before = peer.received().size();
    EXPECT_TRUE(login.LoginKIV(account, pw, form));
    for (int i = 0; i < 200 && peer.received().size() < before + 62; ++i) {
      login.Update();
      peer.Drain(1);
    }
    EXPECT_EQ(peer.received().size(), before + 62);
    if (peer.received().size() < before + 62) return {};
    return std::vector<unsigned char>(peer.received().begin() + static_cast<long>(before),
                                      peer.received().begin() + static_cast<long>(before) + 62);
  }

  testsupport::LoginPeer peer;
  CLoginSocket login;
};

inline const unsigned char* Bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace logintest
