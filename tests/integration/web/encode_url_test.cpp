// URL encoding of byte strings: which bytes stay, which become "+" or %XX,
// and that the input is taken as exactly n bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/integration/web/web_caller.h"

namespace {

// Checks EncodeHttpUrl with a table of inputs and expected texts, and with separate tests for a
// null length pointer, a negative count and all 256 byte values. The table runs through one
// parameterized body that compares both the text and the reported length. Each call hands back an
// array that the test itself frees with delete[].
struct EncodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// googletest finds this overload by argument lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeHttpUrlTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeHttpUrlTest, EncodesBytes) {
  const EncodeCase& c = GetParam();
  WebCaller net;
  // Starts at a value no case expects, so a length left unwritten fails even for Empty, which
  // expects 0.
  int len = -1;
  char* text = net.EncodeHttpUrl(c.input.data(), static_cast<int>(c.input.size()), &len);
  ASSERT_NE(text, nullptr);
  // The conversion stops at the first zero byte, so with the length check it also shows that no
  // raw zero is in the output.
  EXPECT_EQ(std::string(text), c.expected);
  EXPECT_EQ(len, static_cast<int>(c.expected.size()));
  delete[] text;
}

// Gives 3 + 10 + 26 + 26 = 65 characters; the tilde is not among them.
std::string AllPlain() {
  std::string s = "-._";
  for (char c = '0'; c <= '9'; ++c) s += c;
  for (char c = 'A'; c <= 'Z'; ++c) s += c;
  for (char c = 'a'; c <= 'z'; ++c) s += c;
  return s;
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeHttpUrlTest,
                         ::testing::Values(EncodeCase{"SpaceIsPlus", "a b", "a+b"},
                                           EncodeCase{"Percent", "100%", "100%25"}, EncodeCase{"Tilde", "~", "%7E"},
                                           EncodeCase{"HighByte", "\xE4", "%E4"}, EncodeCase{"Empty", "", ""},
                                           EncodeCase{"InnerNulDoesNotEnd", std::string("a\0b", 3), "a%00b"},
                                           EncodeCase{"PlainSetUnchanged", AllPlain(), AllPlain()},
                                           EncodeCase{"ReservedAndControl", "*+/\t\x7F&=?", "%2A%2B%2F%09%7F%26%3D%3F"},
                                           EncodeCase{"HexIsUpperCase", "\xAB\xCD\xEF\xFF", "%AB%CD%EF%FF"},
                                           EncodeCase{"WorstCaseFillsTheBuffer", std::string(64, '\x01'),
                                                      [] {
                                                        std::string s;
                                                        // 64 bytes at three characters each give 192.
                                                        for (int i = 0; i < 64; ++i) s += "%01";
                                                        return s;
                                                      }()}),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(EncodeHttpUrl, NullLengthPointerIsAllowed) {
  WebCaller net;
  char* text = net.EncodeHttpUrl("x y", 3, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "x+y");
  delete[] text;
}

TEST(EncodeHttpUrl, NegativeCountEncodesNothing) {
  WebCaller net;
  int len = -1;
  char* text = net.EncodeHttpUrl("abc", -5, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(len, 0);
  delete[] text;
}

TEST(EncodeHttpUrl, EveryByteValueRoundTrips) {
  // Decoding the result by hand gives back the 256 input bytes in order.
  std::string all;
  // The counter is an int because an 8-bit type could not reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  WebCaller net;
  int len = 0;
  char* text = net.EncodeHttpUrl(all.data(), 256, &len);
  ASSERT_NE(text, nullptr);
  std::string decoded;
  for (int i = 0; i < len; ++i) {
    // A plus can only stand for a space here, since a literal plus arrives as %2B.
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%') {
      ASSERT_LT(i + 2, len);
      decoded += static_cast<char>(std::stoi(std::string(text + i + 1, 2), nullptr, 16));
      // Skips the two hex digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  EXPECT_EQ(decoded, all);
  delete[] text;
}

}  // namespace
