#pragma once
// Decimal numbers from the command line and from tool input files. Always
// base 10: "01000" is 1000, "0x10" is an error (never octal or hex by
// accident). Every error names the field the number was meant for.
#include <limits>
#include <string>
#include <string_view>

namespace cn::tool {

// Parses text as a decimal integer from lo to hi: an optional '-' and digits
// only (no '+', spaces or base prefix). False with "FIELD: ..." in *error.
bool ParseDecimal(std::string_view field, std::string_view text, long long lo, long long hi, long long* value,
                  std::string* error);

// ParseDecimal without the field: empty when text is a decimal number from lo
// to hi (then stored in *value), else the reason ("300 is out of range (0 to
// 255)").
std::string DecimalProblem(std::string_view text, long long lo, long long hi, long long* value);

// ParseDecimal over the whole range of T, an integer type of at most 32 bits
// or a signed 64-bit one.
template <class T>
bool ParseDecimalAs(std::string_view field, std::string_view text, T* value, std::string* error) {
  static_assert(std::numeric_limits<T>::is_integer && sizeof(T) <= 8);
  long long v = 0;
  const long long lo = static_cast<long long>(std::numeric_limits<T>::min());
  const long long hi = sizeof(T) == 8 ? std::numeric_limits<long long>::max()
                                      : static_cast<long long>(std::numeric_limits<T>::max());
  if (!ParseDecimal(field, text, lo, hi, &v, error)) return false;
  *value = static_cast<T>(v);
  return true;
}

// The message of a number outside its field's range, the numbers as text (a
// JSON number, a 64-bit unsigned bound): "FIELD: 300 is out of range (0 to 255)".
std::string RangeError(std::string_view field, std::string_view value, std::string_view lo, std::string_view hi);

}  // namespace cn::tool
