#include <gtest/gtest.h>

#include <string>

#include "proxy/proxy.h"

namespace cn::proxy {
namespace {

TEST(FindNtlmChallenge, TakesTheTextAfterTheHeaderUpToADelimiter) {
  struct Case {
    const char* reply;
    bool found;
    const char* challenge;
  } cases[] = {
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM TlRMTVNTUAAC\r\n\r\n", true, "TlRMTVNTUAAC"},
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM abc def\r\n", true, "abc"},
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM abc\n", true, "abc"},
      // Only the scheme offered, no challenge yet: the text is empty.
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM \r\n", true, ""},
      // At the very end of the text, with no line break after it.
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM TlRMTVNTUAAC", false, ""},
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: Negotiate abc\r\n", false, ""},
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM\r\n", false, ""},      // no space after NTLM
      {"HTTP/1.1 407 X\r\nproxy-authenticate: NTLM abc\r\n", false, ""},  // case matters
  };
  for (const Case& c : cases) {
    const char* begin = nullptr;
    int length = -1;
    ASSERT_EQ(c.found, FindNtlmChallenge(c.reply, &begin, &length)) << c.reply;
    if (c.found) {
      EXPECT_EQ(std::string(c.challenge), std::string(begin, length)) << c.reply;
    }
  }
  const char* begin;
  int length;
  EXPECT_FALSE(FindNtlmChallenge(nullptr, &begin, &length));
}

TEST(NtlmSteps, FailWithoutAnAcquiredExchange) {
  NtlmSession session;
  char out[1024];
  int size = sizeof out;
  EXPECT_FALSE(NtlmNegotiateToken(session, out, size));
  size = sizeof out;
  EXPECT_FALSE(NtlmAuthenticateToken(session, "HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM TlRMTVNTUAAC\r\n", out,
                                     size));
}

}  // namespace
}  // namespace cn::proxy
