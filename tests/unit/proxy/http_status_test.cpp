#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proxy/proxy.h"

namespace cn::proxy {
namespace {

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
      {"HTTP/1.1 20x OK", 20},     // leading digits only
      {"HTTP/1.1 99999999999999999999 OK", 100000},  // no overflow
  };
  for (const Case& c : cases) {
    // The parser writes into its argument, so each literal is copied to a modifiable string first.
    std::string copy = c.reply;
    EXPECT_EQ(c.code, ParseHttpStatus(&copy[0])) << c.reply;
  }
}

TEST(ParseHttpStatus, EndsTheCodeWithANulInTheReply) {
  char reply[] = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  EXPECT_EQ(407, ParseHttpStatus(reply));
  // The space behind 407 has become the NUL, so the reason phrase is no longer part of the string.
  EXPECT_STREQ("HTTP/1.1 407", reply);
  EXPECT_EQ(0, ParseHttpStatus(nullptr));
}

}  // namespace
}  // namespace cn::proxy
