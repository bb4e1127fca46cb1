// NTLM through the platform provider against the verifying proxy, which
// checks the NTLMv2 answer against the known password.
#include "tests/integration/proxy/peer_util.h"

#include "platform/test_hooks.h"

#include <atomic>
#include <thread>

namespace cn::proxy {
namespace {

using peertest::ConnectAndEcho;
using peertest::TunnelAttempt;
using proxytest::Config;

class NtlmPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = testsupport::StartNtlmProxy("nuser", "N-secret-7", "CORP");
    REQUIRE_PEER(peer_);
    cn::platform::NtlmHandle h = cn::platform::NtlmOpen();
    bool ok = cn::platform::NtlmAcquire(h, "u", "p", "D", "HTTP@127.0.0.1");
    char why[256];
    cn::platform::NtlmLastError(h, why, sizeof why);
    cn::platform::NtlmClose(h);
    if (!ok) GTEST_SKIP() << "no GSSAPI NTLMSSP provider: " << why;
  }
  void TearDown() override { cn::platform::SetNtlmLibraryForTest(nullptr); }
  std::unique_ptr<testsupport::ProxyPeer> peer_;
  testsupport::EchoServer echo_;
};

TEST_F(NtlmPeer, TheRightPasswordOpensTheTunnelOnTheFifthAttempt) {
  bool echoed = false;
  EXPECT_EQ(5,
            TunnelAttempt(Config(PROXY_TYPE_HTTP, peer_->port(), "nuser", "N-secret-7", "CORP"), echo_.port(), &echoed))
      << peer_->LogText();
  EXPECT_TRUE(echoed);
  EXPECT_NE(std::string::npos, peer_->LogText().find("verified CORP\\nuser 127.0.0.1:"));
}

TEST_F(NtlmPeer, AWrongPasswordOrUserIsRefused) {
  struct Case {
    const char* user;
    const char* password;
    const char* domain;
  } cases[] = {{"nuser", "wrong", "CORP"}, {"other", "N-secret-7", "CORP"}, {"nuser", "N-secret-7", "ELSE"}};
  for (const Case& c : cases) {
    bool echoed = true;
    EXPECT_EQ(PROXY_ERR_HTTP_TUNNEL,
              ConnectAndEcho(Config(PROXY_TYPE_HTTP, peer_->port(), c.user, c.password, c.domain), echo_.port(),
                             &echoed))
        << c.user << " " << c.domain;
    EXPECT_FALSE(echoed);
  }
  EXPECT_NE(std::string::npos, peer_->LogText().find("refused CORP\\nuser: wrong NTLMv2 response"));
  EXPECT_EQ(std::string::npos, peer_->LogText().find("verified"));
}

TEST_F(NtlmPeer, ExchangesOnTwoThreadsAtOnceKeepTheirOwnState) {
  std::atomic<int> wins{0};
  auto run = [&] {
    for (int i = 0; i < 5; ++i) {
      bool echoed = false;
      if (TunnelAttempt(Config(PROXY_TYPE_HTTP, peer_->port(), "nuser", "N-secret-7", "CORP"), echo_.port(), &echoed) ==
              5 &&
          echoed)
        ++wins;
    }
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(10, wins.load()) << peer_->LogText();
}

TEST_F(NtlmPeer, WithoutTheProviderLibraryOnlyTheNtlmAttemptsFail) {
  cn::platform::SetNtlmLibraryForTest("libcn-no-such-gssapi.so.0");
  bool echoed = false;
  EXPECT_EQ(PROXY_ERR_HTTP_TUNNEL, ConnectAndEcho(Config(PROXY_TYPE_HTTP, peer_->port(), "nuser", "N-secret-7", "CORP"),
                                                  echo_.port(), &echoed));
  auto tiny = testsupport::StartTinyproxy("tu", "tpw");
  if (tiny->absent()) GTEST_SKIP() << tiny->why();
  ASSERT_TRUE(tiny->running()) << tiny->why();
  EXPECT_EQ(3, TunnelAttempt(Config(PROXY_TYPE_HTTP, tiny->port(), "tu", "tpw"), echo_.port(), &echoed));
  EXPECT_TRUE(echoed);
}

}  // namespace
}  // namespace cn::proxy
