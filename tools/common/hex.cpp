/*
 * Converts bytes to lower-case hex text and parses such text back, two digits per byte with the
 * high half first; the parser carries that first digit from one character to the next.
 */
#include "tools/common/hex.h"

namespace cn::tool {

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string ToHex(const void* data, size_t n, char separator) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  s.reserve(n * (separator ? 3 : 2));
  for (size_t i = 0; i < n; ++i) {
    if (i && separator) s += separator;
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

bool FromHex(std::string_view text, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Space is skipped only while no digit is pending, so "0a ff" parses but "0 a" fails at
    // character 2, reported as a space.
    if (high < 0 && IsSpace(c)) continue;
    const int d = Digit(c);
    if (d < 0) {
      const std::string shown = IsSpace(c) ? std::string("a space") : "'" + std::string(1, c) + "'";
      *error = shown + " at character " + std::to_string(i + 1) + " is not a hex digit";
      return false;
    }
    if (high < 0) {
      high = d;
    } else {
      // For "a5", high is 10 and d is 5, so 10 << 4 | 5 gives 165.
      out->push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) {
    *error = "an odd number of hex digits";
    return false;
  }
  return true;
}

}  // namespace cn::tool
