/*
 * Turns decimal text into a range-checked long long and words the reason when it cannot.
 * DecimalProblem does the parsing and answers with a string that is empty on success; ParseDecimal
 * puts the field's name in front of it and returns a bool. *value is written only on success, so a
 * caller's default survives bad input.
 */
#include "tools/common/numbers.h"

namespace cn::tool {

std::string RangeError(std::string_view field, std::string_view value, std::string_view lo, std::string_view hi) {
  std::string text(field);
  text.append(": ").append(value).append(" is out of range (").append(lo).append(" to ").append(hi).append(")");
  return text;
}

std::string DecimalProblem(std::string_view text, long long lo, long long hi, long long* value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) {
    return "'" + std::string(text) + "' is not a decimal number";
  }
  // Accumulate the magnitude as unsigned so the full range of long long
  // (including its minimum) is representable without overflow.
  unsigned long long magnitude = 0;
  // The largest magnitude allowed on this side of zero. With lo 0 a negative number gets limit 0,
  // so "-5" is out of range while "-0" passes as 0.
  const unsigned long long limit = negative ? 0ull - static_cast<unsigned long long>(lo < 0 ? lo : 0)
                                            : static_cast<unsigned long long>(hi > 0 ? hi : 0);
  bool tooLarge = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return "'" + std::string(text) + "' is not a decimal number";
    }
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so magnitude cannot wrap: with limit 255, "256" stops at 25
    // because 6 > 255 - 250. The loop still runs on, so "999x" is reported as not a number rather
    // than as out of range.
    if (!tooLarge && (magnitude > limit / 10 || digit > limit - magnitude * 10)) tooLarge = true;
    if (!tooLarge) magnitude = magnitude * 10 + digit;
  }
  const long long v = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
  if (tooLarge || v < lo || v > hi) {
    // The empty field leaves ": " in front, which substr(2) cuts off.
    return RangeError("", text, std::to_string(lo), std::to_string(hi)).substr(2);
  }
  *value = v;
  return std::string();
}

bool ParseDecimal(std::string_view field, std::string_view text, long long lo, long long hi, long long* value,
                  std::string* error) {
  const std::string problem = DecimalProblem(text, lo, hi, value);
  if (problem.empty()) return true;
  *error = std::string(field) + ": " + problem;
  return false;
}

}  // namespace cn::tool
