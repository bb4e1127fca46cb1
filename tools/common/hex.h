#pragma once
// The one hex encoder and decoder of the tools (bodies, keys, records).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cn::tool {

// Lower-case hex of n bytes; with a separator (e.g. ' ') between bytes.
std::string ToHex(const void* data, size_t n, char separator = '\0');
inline std::string ToHex(const std::vector<uint8_t>& bytes, char separator = '\0') {
  return ToHex(bytes.data(), bytes.size(), separator);
}

// Parses pairs of hex digits (either case) into *out. Whitespace between
// pairs is skipped, never inside one. False with a reason that says what and
// where ("'z' at character 3 is not a hex digit", "an odd number of hex
// digits") in *error; *out is then unspecified.
bool FromHex(std::string_view text, std::vector<uint8_t>* out, std::string* error);

}  // namespace cn::tool
