// The SOCKS handshakes: the judging of the replies and the user name/password
// message, and the handshakes against scripted proxies with the replies real
// proxies do not give on demand (split replies, no acceptable method, silence).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "proxy/proxy.h"
#include "tests/support/process.h"
#include "tests/unit/proxy/fake_proxy.h"
#include "tests/unit/proxy/proxy_test_util.h"

namespace cn::proxy {
namespace {

using faketest::Bytes;
using faketest::FakeConn;
using faketest::FakeProxy;

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(SocksReplies, AreJudgedOnVersionCodeAndLength) {
  EXPECT_TRUE(Socks4ReplyGranted(U("\x00\x5A\x00\x00\x00\x00\x00\x00"), 8));
  EXPECT_FALSE(Socks4ReplyGranted(U("\x00\x5A\x00\x00\x00\x00\x00\x00"), 5));  // short read
  EXPECT_FALSE(Socks4ReplyGranted(U("\x00\x5B\x00\x00\x00\x00\x00\x00"), 8));  // rejected
  EXPECT_FALSE(Socks4ReplyGranted(U("\x04\x5A\x00\x00\x00\x00\x00\x00"), 8));

  EXPECT_EQ(0x00, Socks5ChosenMethod(U("\x05\x00"), 2));
  EXPECT_EQ(0x02, Socks5ChosenMethod(U("\x05\x02"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x05\xFF"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x05\x01"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x04\x00"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x05\x00"), 1));

  EXPECT_TRUE(Socks5AuthAccepted(U("\x01\x00"), 2));
  EXPECT_FALSE(Socks5AuthAccepted(U("\x01\x01"), 2));
  EXPECT_FALSE(Socks5AuthAccepted(U("\x05\x00"), 2));
  EXPECT_FALSE(Socks5AuthAccepted(U("\x01\x00"), 1));

  EXPECT_TRUE(Socks5ReplySucceeded(U("\x05\x00\x00\x03"), 4));
  EXPECT_FALSE(Socks5ReplySucceeded(U("\x05\x05\x00\x01"), 4));  // connection refused
  EXPECT_FALSE(Socks5ReplySucceeded(U("\x00\x00"), 2));
}

TEST(SocksReplies, LengthFollowsTheBoundAddressType) {
  uint8_t r[8] = {0x05, 0x00, 0x00, 0x01};
  EXPECT_EQ(4, Socks5ReplyLength(r, 2));
  EXPECT_EQ(10, Socks5ReplyLength(r, 4));
  r[3] = 0x04;
  EXPECT_EQ(22, Socks5ReplyLength(r, 10));
  r[3] = 0x03;
  EXPECT_EQ(5, Socks5ReplyLength(r, 4));
  r[4] = 9;
  EXPECT_EQ(16, Socks5ReplyLength(r, 10));
  r[3] = 0x7F;  // unknown: taken as it came
  EXPECT_EQ(6, Socks5ReplyLength(r, 6));
}

TEST(Socks5Auth, EachFieldGivesAtMost255Bytes) {
  proxycfg_socks5 block;
  memset(&block, 0, sizeof block);
  uint8_t out[600];
  EXPECT_EQ(3, Socks5BuildAuth(block, out));
  EXPECT_EQ(std::string("\x01\x00\x00", 3), std::string(reinterpret_cast<char*>(out), 3));

  strcpy(block.user, "alice");
  strcpy(block.password, "pw");
  ASSERT_EQ(10, Socks5BuildAuth(block, out));
  EXPECT_EQ(std::string("\x01\x05"
                        "alice"
                        "\x02"
                        "pw"),
            std::string(reinterpret_cast<char*>(out), 10));

  // Fields with no NUL in their 256 bytes contribute 255 bytes each.
  memset(block.user, 'u', sizeof block.user);
  memset(block.password, 'p', sizeof block.password);
  ASSERT_EQ(3 + 255 + 255, Socks5BuildAuth(block, out));
  EXPECT_EQ(255, out[1]);
  EXPECT_EQ('u', out[2 + 254]);
  EXPECT_EQ(255, out[2 + 255]);
  EXPECT_EQ('p', out[3 + 255 + 254]);
}

const std::string kSocks4Ok = Bytes({0x00, 0x5A, 0, 0, 0, 0, 0, 0});
const std::string kSocks5Ok = Bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90});

struct Case {
  const char* name;
  int16_t type;
  const char* user;
  const char* password;
  std::function<void(FakeConn&)> script;
  int32_t result;
  std::string sent;  // what the proxy must have received ("" = not checked)
};

// Server address 10.1.2.3:8080 as it appears in the requests.
const std::string kAddr = Bytes({10, 1, 2, 3});
const std::string kPort = Bytes({0x1F, 0x90});
const std::string kOffer = Bytes({0x05, 0x02, 0x00, 0x02});
const std::string kRequest5 = Bytes({0x05, 0x01, 0x00, 0x01}) + kAddr + kPort;

class SocksFake : public ::testing::Test {
 protected:
  void SetUp() override { SetProxyReadTimeout(200); }
  void TearDown() override { SetProxyReadTimeout(0); }
};

TEST_F(SocksFake, HandshakesFollowTheirScripts) {
  const Case cases[] = {
      {"socks4 granted", PROXY_TYPE_SOCKS4, "", "",
       [](FakeConn& c) {
         c.Read(9);
         c.Send(kSocks4Ok);
         c.WaitClosed();
       },
       PROXY_OK, Bytes({0x04, 0x01}) + kPort + kAddr + Bytes({0x00})},
      {"socks4 reply split over two reads", PROXY_TYPE_SOCKS4, "", "",
       [](FakeConn& c) {
         c.Read(9);
         c.Send(kSocks4Ok.substr(0, 3));
         cn::platform::SleepMs(50);
         c.Send(kSocks4Ok.substr(3));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_ANSWER, ""},
      {"socks4 rejected", PROXY_TYPE_SOCKS4, "", "",
       [](FakeConn& c) {
         c.Read(9);
         c.Send(Bytes({0x00, 0x5B, 0, 0, 0, 0, 0, 0}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_ANSWER, ""},
      {"socks4 proxy closes", PROXY_TYPE_SOCKS4, "", "", [](FakeConn& c) { c.Read(9); }, PROXY_ERR_SOCKS_ANSWER, ""},
      {"socks4 silent proxy", PROXY_TYPE_SOCKS4, "", "", [](FakeConn& c) { c.WaitClosed(); }, PROXY_ERR_SOCKS_ANSWER,
       ""},
      {"socks5 no acceptable method", PROXY_TYPE_SOCKS5, "u", "p",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0xFF}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_ANSWER, kOffer},
      {"socks5 method 0 sends no credentials", PROXY_TYPE_SOCKS5, "alice", "secret",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x00}));
         c.Read(10);
         c.Send(kSocks5Ok);
         c.WaitClosed();
       },
       PROXY_OK, kOffer + kRequest5},
      {"socks5 empty credentials", PROXY_TYPE_SOCKS5, "", "",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x02}));
         c.Read(3);
         c.Send(Bytes({0x01, 0x00}));
         c.Read(10);
         c.Send(kSocks5Ok);
         c.WaitClosed();
       },
       PROXY_OK, kOffer + Bytes({0x01, 0x00, 0x00}) + kRequest5},
      {"socks5 credentials refused", PROXY_TYPE_SOCKS5, "alice", "bad",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x02}));
         c.Read(3 + 5 + 3);
         c.Send(Bytes({0x01, 0x01}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_STATUS, kOffer + Bytes({0x01, 5}) + "alice" + Bytes({3}) + "bad"},
      {"socks5 status of the wrong version", PROXY_TYPE_SOCKS5, "a", "b",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x02}));
         c.Read(5);
         c.Send(Bytes({0x05, 0x00}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_STATUS, ""},
      {"socks5 connection refused by the proxy", PROXY_TYPE_SOCKS5, "", "",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x00}));
         c.Read(10);
         c.Send(Bytes({0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_REPLY, ""},
      // A reply whose first piece is its version byte alone is judged on the
      // code that follows, not on the zero the buffer held.
      {"socks5 refusal split after its version byte", PROXY_TYPE_SOCKS5, "", "",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x00}));
         c.Read(10);
         c.Send(Bytes({0x05}));
         cn::platform::SleepMs(50);
         c.Send(Bytes({0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_REPLY, ""},
      {"socks5 success split after its version byte", PROXY_TYPE_SOCKS5, "", "",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x00}));
         c.Read(10);
         c.Send(kSocks5Ok.substr(0, 1));
         cn::platform::SleepMs(50);
         c.Send(kSocks5Ok.substr(1));
         c.WaitClosed();
       },
       PROXY_OK, kOffer + kRequest5},
      {"socks5 silent after the request", PROXY_TYPE_SOCKS5, "", "",
       [](FakeConn& c) {
         c.Read(4);
         c.Send(Bytes({0x05, 0x00}));
         c.WaitClosed();
       },
       PROXY_ERR_SOCKS_REPLY, ""},
      {"socks5 silent proxy", PROXY_TYPE_SOCKS5, "", "", [](FakeConn& c) { c.WaitClosed(); }, PROXY_ERR_SOCKS_ANSWER,
       ""},
  };
  SockAddrIn server = proxytest::Loopback(8080, "10.1.2.3");
  for (const Case& tc : cases) {
    FakeProxy proxy([&](FakeConn& c, int) { tc.script(c); });
    proxycfg cfg = proxytest::Config(tc.type, proxy.port(), tc.user, tc.password);
    cn::platform::Socket s = cn::platform::kInvalidSocket;
    EXPECT_EQ(tc.result, ProxyConnect(s, &server, sizeof server, &cfg)) << tc.name;
    cn::platform::SocketClose(s);
    if (!tc.sent.empty()) {
      // The proxy records a connection once it is closed.
      for (int i = 0; i < 500 && proxy.Received().empty(); ++i) cn::platform::SleepMs(5);
      ASSERT_EQ(1u, proxy.Received().size()) << tc.name;
      EXPECT_EQ(tc.sent, proxy.Received()[0]) << tc.name;
    }
  }
}

TEST_F(SocksFake, BytesRightBehindTheReplyStayForTheCaller) {
  // A reply with a domain-name bound address, followed at once by the server's
  // first bytes: the handshake reads the whole reply and nothing more.
  FakeProxy proxy([](FakeConn& c, int) {
    c.Read(4);
    c.Send(Bytes({0x05, 0x00}));
    c.Read(10);
    c.Send(Bytes({0x05, 0x00, 0x00, 0x03, 4}) + "host" + Bytes({0, 80}) + "HELLO");
    c.WaitClosed();
  });
  proxycfg cfg = proxytest::Config(PROXY_TYPE_SOCKS5, proxy.port());
  SockAddrIn server = proxytest::Loopback(80, "10.1.2.3");
  cn::platform::Socket s = cn::platform::kInvalidSocket;
  ASSERT_EQ(PROXY_OK, ProxyConnect(s, &server, sizeof server, &cfg));
  char buf[16] = {0};
  int len = 5;
  EXPECT_EQ(1, RecvBlock(s, buf, len, 2000));
  EXPECT_EQ("HELLO", std::string(buf, 5));
  cn::platform::SocketClose(s);
}

TEST_F(SocksFake, NoProxyListeningFailsTheConnectStep) {
  uint16_t port = testsupport::FreeLoopbackPort();
  SockAddrIn server = proxytest::Loopback(80);
  for (int16_t type : {int16_t(PROXY_TYPE_SOCKS4), int16_t(PROXY_TYPE_SOCKS5)}) {
    proxycfg cfg = proxytest::Config(type, port);
    cn::platform::Socket s = cn::platform::kInvalidSocket;
    EXPECT_EQ(PROXY_ERR_SOCKS_CONNECT, ProxyConnect(s, &server, sizeof server, &cfg)) << type;
    cn::platform::SocketClose(s);
  }
}

bool Abort(void*) { return true; }

TEST_F(SocksFake, AnAbortRequestEndsTheHandshake) {
  SetProxyReadTimeout(3600 * 1000);  // only the abort check can end the wait
  FakeProxy proxy([](FakeConn& c, int) { c.WaitClosed(); });
  proxycfg cfg = proxytest::Config(PROXY_TYPE_SOCKS5, proxy.port());
  SockAddrIn server = proxytest::Loopback(80);
  cn::platform::Socket s = cn::platform::kInvalidSocket;
  // The abort also ends the connect wait, when the connect does not complete at once.
  int32_t r = ProxyConnect(s, &server, sizeof server, &cfg, Abort, nullptr);
  EXPECT_TRUE(r == PROXY_ERR_SOCKS_ANSWER || r == PROXY_ERR_SOCKS_CONNECT) << r;
  cn::platform::SocketClose(s);
}

}  // namespace
}  // namespace cn::proxy
