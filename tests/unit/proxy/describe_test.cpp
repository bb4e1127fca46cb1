// The words of a failed connect: each ProxyConnect result's text (the
// game reads it through NetworkErrorText) and the step and detail the
// connection's and the login's log lines carry. Games and their operators
// match these texts, so they stay as they are, word for word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proxy/proxy.h"

namespace cn::proxy {
namespace {

struct Case {
  int32_t result;
  int type;  // PROXY_TYPE_* of the settings the line is written for
  const char* text;
  const char* line;
};
const Case kCases[] = {
    {PROXY_ERR_NO_SOCKET, PROXY_TYPE_DIRECT, "no socket could be created",
     "socket: no socket could be created (proxy result -1)"},
    {PROXY_ERR_DIRECT, PROXY_TYPE_DIRECT, "the server refused the connection or did not answer",
     "connect: the server refused the connection or did not answer (proxy result -2)"},
    {PROXY_ERR_BAD_TYPE, 7, "the proxy settings name no known proxy type (0 to 3)",
     "socket: the proxy settings name no known proxy type (0 to 3) (proxy result -3)"},
    {PROXY_ERR_SOCKS_REPLY, PROXY_TYPE_SOCKS5, "SOCKS5 handshake: the proxy refused to connect to the server",
     "SOCKS5 handshake: the proxy refused to connect to the server (proxy result -994)"},
    {PROXY_ERR_SOCKS_REQUEST, PROXY_TYPE_SOCKS5, "SOCKS5 handshake: the connect request could not be sent to the proxy",
     "SOCKS5 handshake: the connect request could not be sent to the proxy (proxy result -995)"},
    {PROXY_ERR_SOCKS_STATUS, PROXY_TYPE_SOCKS5, "SOCKS5 authentication: the proxy refused the user name or password",
     "SOCKS5 authentication: the proxy refused the user name or password (proxy result -996)"},
    {PROXY_ERR_SOCKS_AUTH_SEND, PROXY_TYPE_SOCKS5,
     "SOCKS5 authentication: the user name and password could not be sent to the proxy",
     "SOCKS5 authentication: the user name and password could not be sent to the proxy (proxy result -997)"},
    {PROXY_ERR_SOCKS_ANSWER, PROXY_TYPE_SOCKS4,
     "SOCKS4 handshake: the proxy refused the request, or SOCKS5 handshake: the proxy accepts none of the offered "
     "methods",
     "SOCKS4 handshake: the proxy refused the request (proxy result -998)"},
    {PROXY_ERR_SOCKS_ANSWER, PROXY_TYPE_SOCKS5,
     "SOCKS4 handshake: the proxy refused the request, or SOCKS5 handshake: the proxy accepts none of the offered "
     "methods",
     "SOCKS5 handshake: the proxy accepts none of the offered methods (proxy result -998)"},
    {PROXY_ERR_SOCKS_SEND, PROXY_TYPE_SOCKS4, "SOCKS handshake: the first request could not be sent to the proxy",
     "SOCKS4 handshake: the first request could not be sent to the proxy (proxy result -999)"},
    {PROXY_ERR_SOCKS_CONNECT, PROXY_TYPE_SOCKS5, "the proxy refused the connection or did not answer",
     "connect to the SOCKS5 proxy: the proxy refused the connection or did not answer (proxy result -1000)"},
    {PROXY_ERR_HTTP_TUNNEL, PROXY_TYPE_HTTP,
     "HTTP tunnel: the proxy opened no tunnel (without authentication, with Basic and with NTLM)",
     "HTTP tunnel: the proxy opened no tunnel (without authentication, with Basic and with NTLM) (proxy result -1999)"},
};

std::string Describe(int32_t result, int type, const ProxyFailure& why) {
  proxycfg cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.type = static_cast<decltype(cfg.type)>(type);
  char out[400];
  DescribeProxyFailure(result, &cfg, why, out, sizeof out);
  return out;
}

TEST(ProxyWords, EachResultKeepsItsTextAndItsLine) {
  const ProxyFailure none = {0, false, 0};
  for (const Case& c : kCases) {
    ASSERT_NE(ProxyResultText(c.result), nullptr) << c.result;
    EXPECT_STREQ(ProxyResultText(c.result), c.text) << c.result;
    EXPECT_EQ(Describe(c.result, c.type, none), c.line) << c.result << " type " << c.type;
  }
}

TEST(ProxyWords, TheLineAddsWhatWasSeenAtTheStep) {
  EXPECT_EQ(Describe(PROXY_ERR_HTTP_TUNNEL, PROXY_TYPE_HTTP, ProxyFailure{0, false, 407}),
            "HTTP status 407: the proxy opened no tunnel (without authentication, with Basic and with NTLM) "
            "(proxy result -1999)");
  EXPECT_EQ(Describe(PROXY_ERR_SOCKS_REPLY, PROXY_TYPE_SOCKS5, ProxyFailure{0, true, 0}),
            "SOCKS5 handshake: the proxy refused to connect to the server (proxy result -994, no answer within the "
            "connect time-out)");
  const int code = 111;
  EXPECT_EQ(Describe(PROXY_ERR_DIRECT, PROXY_TYPE_DIRECT, ProxyFailure{code, false, 0}),
            "connect: the server refused the connection or did not answer (proxy result -2, socket error 111: " +
                std::string(SocketErrorText(code)) + ")");
}

TEST(ProxyWords, OtherValuesHaveNoResultText) {
  for (int32_t code : {0, 1, -4, -993, -1001, -1998, -2000}) EXPECT_EQ(ProxyResultText(code), nullptr) << code;
  const ProxyFailure none = {0, false, 0};
  EXPECT_EQ(Describe(-4, PROXY_TYPE_DIRECT, none), "socket: unknown error code (proxy result -4)");
}

}  // namespace
}  // namespace cn::proxy
