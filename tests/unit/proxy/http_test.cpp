// The HTTP tunnel: the status code of a reply, and the tunnel against scripted
// proxies: the order and text of the six attempts, odd status lines and
// challenges no real proxy sends on demand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proxy/proxy.h"
#include "tests/unit/proxy/fake_proxy.h"
#include "tests/unit/proxy/proxy_test_util.h"

namespace cn::proxy {
namespace {

using faketest::FakeConn;
using faketest::FakeProxy;

TEST(ParseHttpStatus, ReadsTheCodeOfTheStatusLine) {
  struct Case {
    const char* reply;
    int code;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n", 407},
      {"HTTP/1.1 200", 200},  // nothing after the code
      {"HTTP/1.1 200\r\n", 200},
      {"HTTP/1.1 2000 OK\r\n", 2000},
      {"HTTP/1.1 OK 200\r\n", 0},  // no digits after the space
      {"HTTP/1.1", 0},             // no space at all
      {"", 0},
      {"HTTP/1.1 20x OK", 20},                       // leading digits only
      {"HTTP/1.1 99999999999999999999 OK", 100000},  // no overflow
  };
  for (const Case& c : cases) {
    std::string copy = c.reply;
    EXPECT_EQ(c.code, ParseHttpStatus(&copy[0])) << c.reply;
  }
}

TEST(ParseHttpStatus, EndsTheCodeWithANulInTheReply) {
  char reply[] = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  EXPECT_EQ(407, ParseHttpStatus(reply));
  EXPECT_STREQ("HTTP/1.1 407", reply);
  EXPECT_EQ(0, ParseHttpStatus(nullptr));
}

const char k407[] = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";

bool HaveNtlmProvider() {
  cn::platform::NtlmHandle h = cn::platform::NtlmOpen();
  bool ok = cn::platform::NtlmAcquire(h, "u", "p", "D", "HTTP@127.0.0.1");
  cn::platform::NtlmClose(h);
  return ok;
}

// A CHALLENGE message as a Windows server sends it (Version field set,
// payload right behind the 56-byte header), Base64-encoded.
std::string ChallengeText() {
  std::string name = std::string("D\0O\0M\0", 6);
  std::string info = std::string("\x02\x00\x06\x00", 4) + name + std::string(4, '\0');
  std::string m = std::string("NTLMSSP\0", 8) + std::string("\x02\0\0\0", 4);
  auto field = [](size_t len, size_t off) {
    std::string f;
    f.push_back(static_cast<char>(len));
    f.push_back(0);
    f.push_back(static_cast<char>(len));
    f.push_back(0);
    f.push_back(static_cast<char>(off));
    f.append(3, '\0');
    return f;
  };
  m += field(name.size(), 56);
  m += std::string("\x05\x82\x89\xa2", 4);  // unicode, NTLM, ext. security, target info, version
  m += "\x01\x23\x45\x67\x89\xab\xcd\xef";
  m += std::string(8, '\0');
  m += field(info.size(), 56 + name.size());
  m += std::string("\x0a\x00\x61\x4a\x00\x00\x00\x0f", 8);
  m += name + info;
  char out[512];
  int size = sizeof out;
  Base64Encode(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size()), out, size);
  return out;
}

class HttpFake : public ::testing::Test {
 protected:
  void SetUp() override { SetProxyReadTimeout(300); }
  void TearDown() override { SetProxyReadTimeout(0); }

  // Runs the tunnel against proxy; returns the attempt that won (0: none).
  int Run(FakeProxy& proxy, const char* user = "", const char* password = "", const char* domain = "",
          uint16_t serverPort = 7000) {
    proxycfg cfg = proxytest::Config(PROXY_TYPE_HTTP, proxy.port(), user, password, domain);
    SockAddrIn server = proxytest::Loopback(serverPort, "10.1.2.3");
    cn::platform::SocketClose(sock_);
    sock_ = cn::platform::SocketTcp();
    return HttpTunnelConnect(sock_, server, cfg.tunnel);
  }
  // What each connection sent, once all have closed.
  std::vector<std::string> Requests(FakeProxy& proxy, size_t expected) {
    cn::platform::SocketClose(sock_);
    sock_ = cn::platform::kInvalidSocket;
    for (int i = 0; i < 500 && proxy.Received().size() < expected; ++i) cn::platform::SleepMs(5);
    return proxy.Received();
  }
  void TearDownSocket() { cn::platform::SocketClose(sock_); }
  ~HttpFake() override { cn::platform::SocketClose(sock_); }

  cn::platform::Socket sock_ = cn::platform::kInvalidSocket;
};

TEST_F(HttpFake, AProxyThatLetsEverythingThroughWinsTheFirstAttemptWithoutCredentials) {
  FakeProxy proxy([](FakeConn& c, int) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
    c.WaitClosed();
  });
  EXPECT_EQ(1, Run(proxy, "alice", "secret"));
  std::vector<std::string> got = Requests(proxy, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(
      "CONNECT 10.1.2.3:7000 HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
      "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n",
      got[0]);
}

TEST_F(HttpFake, StatusLinesAreJudgedByTheirCodeAlone) {
  struct Case {
    const char* reply;
    bool tunnel;
  } cases[] = {
      {"HTTP/1.1 200", true},
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.1 2000 OK\r\n\r\n", false},
      {"HTTP/1.1 201 Created\r\n\r\n", false},
      {"HTTP/1.1200 OK\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    FakeProxy proxy([&](FakeConn& conn, int) {
      conn.ReadRequest();
      conn.Send(reply);
      conn.WaitClosed();
    });
    int won = Run(proxy);
    EXPECT_EQ(c.tunnel ? 1 : 0, won) << c.reply;
    if (!c.tunnel) {
      // All six failed: the field holds a fresh, unconnected socket.
      EXPECT_NE(cn::platform::kInvalidSocket, sock_);
      EXPECT_FALSE(proxytest::Connected(sock_));
    }
  }
}

// A server that speaks first (the game server sends its key at once) may
// have its first bytes arrive together with the proxy's 200. They belong to
// the tunnel, not to the reply; the reply of a refused attempt is taken
// whole, body included.
TEST_F(HttpFake, BytesBehindA200StayInTheTunnel) {
  const std::string server = faketest::Bytes({0x00, 0x10, 0x00, 0x18, 0x04, 0x04, 0x00, 0x0D, 0x0A, 0x0D, 0x0A, 0x00,
                                              0x00, 0x00, 0x7F, 0xFF});
  struct Case {
    const char* name;
    std::string reply;  // sent in one piece after the request
    int won;
    std::string tunnel;  // what the caller then reads from the socket
  } cases[] = {
      {"200 and server bytes", "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n" + server, 1, server},
      {"200 alone", "HTTP/1.1 200 OK\r\n\r\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy proxy([&](FakeConn& conn, int) {
      conn.ReadRequest();
      conn.Send(c.reply);
      conn.WaitClosed();
    });
    ASSERT_EQ(c.won, Run(proxy));
    std::string got;
    char buf[256];
    for (;;) {
      int r = WaitReadableBounded(sock_, 200);
      if (r != 1) break;
      int n = cn::platform::SocketRecv(sock_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, n);
    }
    EXPECT_EQ(c.tunnel, got);
  }
}

TEST_F(HttpFake, AttemptsComeInTheirOrderEachOnItsOwnConnection) {
  FakeProxy proxy([](FakeConn& c, int) {
    c.ReadRequest();
    c.Send(k407);
    c.WaitClosed();
  });
  EXPECT_EQ(0, Run(proxy, "alice", "secret"));
  std::vector<std::string> got = Requests(proxy, 6);
  ASSERT_EQ(6u, got.size());
  EXPECT_EQ(0u, got[0].find("CONNECT 10.1.2.3:7000 HTTP/1.1\r\nAccept:"));
  EXPECT_EQ(0u, got[1].find("CONNECT 10.1.2.3:443 HTTP/1.1\r\nAccept:"));
  EXPECT_EQ(0u, got[2].find("CONNECT 10.1.2.3:7000 HTTP/1.1\r\n"
                            "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"));
  EXPECT_EQ(0u, got[3].find("CONNECT 10.1.2.3:443 HTTP/1.1\r\n"
                            "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"));
  if (HaveNtlmProvider()) {
    // The first NTLM request always names port 443; a 407 without a
    // challenge ends the attempt there.
    for (int i : {4, 5}) {
      EXPECT_EQ(0u, got[i].find("CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3:443\r\n"
                                "Proxy-Authorization: NTLM TlRMTVNTUAAB"))
          << got[i];
      EXPECT_EQ(got[i].find("\r\n\r\n") + 4, got[i].size()) << "one request only";
    }
  }
}

TEST_F(HttpFake, BasicCredentialsAreSentEncodedAndTooLongOnesNotAtAll) {
  auto script = [](FakeConn& c, int) {
    std::string req = c.ReadRequest();
    c.Send(req.find("Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n") != std::string::npos ? "HTTP/1.1 200 OK\r\n\r\n"
                                                                                            : k407);
    c.WaitClosed();
  };
  FakeProxy proxy(script);
  EXPECT_EQ(3, Run(proxy, "alice", "secret"));

  // Empty credentials: the colon alone, encoded.
  FakeProxy empty([](FakeConn& c, int) {
    std::string req = c.ReadRequest();
    c.Send(req.find("Proxy-Authorization: Basic Og==\r\n") != std::string::npos ? "HTTP/1.1 200 OK\r\n\r\n" : k407);
    c.WaitClosed();
  });
  EXPECT_EQ(3, Run(empty));

  // "user:password" beyond 127 characters does not fit the credentials text.
  FakeProxy any([](FakeConn& c, int) {
    std::string req = c.ReadRequest();
    c.Send(req.find("Basic") != std::string::npos ? "HTTP/1.1 200 OK\r\n\r\n" : k407);
    c.WaitClosed();
  });
  std::string user(64, 'u'), password(63, 'p');
  EXPECT_EQ(0, Run(any, user.c_str(), password.c_str()));
  std::string shorter(62, 'p');
  EXPECT_EQ(3, Run(any, user.c_str(), shorter.c_str()));
}

TEST_F(HttpFake, NtlmNeedsAChallengeFollowedByALineEnd) {
  if (!HaveNtlmProvider()) GTEST_SKIP() << "no GSSAPI NTLMSSP provider (gss-ntlmssp)";
  const std::string challenge = ChallengeText();
  struct Case {
    const char* name;
    std::string offer;
    bool answered;  // whether the client sent an AUTHENTICATE
  } cases[] = {
      {"challenge with line end", "Proxy-Authenticate: NTLM " + challenge + "\r\n\r\n", true},
      {"challenge at the very end", "Proxy-Authenticate: NTLM " + challenge, false},
      {"negotiate only", "Proxy-Authenticate: Negotiate " + challenge + "\r\n\r\n", false},
      {"not base64 of a challenge", "Proxy-Authenticate: NTLM Zm9vYmFy\r\n\r\n", false},
  };
  for (const Case& tc : cases) {
    FakeProxy proxy([&](FakeConn& c, int) {
      std::string req = c.ReadRequest();
      if (req.find("NTLM TlRMTVNTUAAB") == std::string::npos) {
        c.Send(k407);
        return;
      }
      c.Send("HTTP/1.1 407 Proxy Authentication Required\r\n" + tc.offer);
      std::string second = c.ReadRequest();
      // Any AUTHENTICATE is let through; the real verifier is another test.
      if (second.find("NTLM TlRMTVNTUAAD") != std::string::npos) c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
      c.WaitClosed();
    });
    EXPECT_EQ(tc.answered ? 5 : 0, Run(proxy, "alice", "secret", "DOM")) << tc.name;
  }
}

TEST_F(HttpFake, NtlmFieldsLongerThan63CharactersFailTheAttempt) {
  if (!HaveNtlmProvider()) GTEST_SKIP() << "no GSSAPI NTLMSSP provider (gss-ntlmssp)";
  const std::string challenge = ChallengeText();
  FakeProxy proxy([&](FakeConn& c, int) {
    std::string req = c.ReadRequest();
    if (req.find("NTLM TlRMTVNTUAAB") == std::string::npos) {
      c.Send(k407);
      return;
    }
    c.Send("HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM " + challenge + "\r\n\r\n");
    if (c.ReadRequest().find("NTLM TlRMTVNTUAAD") != std::string::npos) c.Send("HTTP/1.1 200 OK\r\n\r\n");
    c.WaitClosed();
  });
  std::string long64(64, 'd');
  EXPECT_EQ(0, Run(proxy, "alice", "secret", long64.c_str()));
  std::string ok63(63, 'd');
  EXPECT_EQ(5, Run(proxy, "alice", "secret", ok63.c_str()));
}

TEST_F(HttpFake, ASilentProxyFailsEveryAttemptWithinTheReadBound) {
  FakeProxy proxy([](FakeConn& c, int) { c.WaitClosed(); });
  EXPECT_EQ(0, Run(proxy));
  EXPECT_FALSE(proxytest::Connected(sock_));
}

TEST_F(HttpFake, AReplyLongerThanTheBufferIsJudgedWithinIt) {
  // The status code runs past the end of the buffer: the reply is cut inside
  // it (ASan shows any read beyond) and judged on what fits.
  FakeProxy proxy([](FakeConn& c, int) {
    c.ReadRequest();
    c.Send("HTTP/1.1 " + std::string(2000, '2'));
    c.WaitClosed();
  });
  EXPECT_EQ(0, Run(proxy));
}

}  // namespace
}  // namespace cn::proxy
