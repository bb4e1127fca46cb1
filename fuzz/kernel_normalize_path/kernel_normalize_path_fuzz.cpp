// NormalizePath on any bytes: never past its buffer, and its result is stable
// (normalising twice changes nothing but at most one more leading prefix).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string once = NormalizePath(text.c_str());
  size_t inLen = strlen(text.c_str());
  if (inLen > static_cast<size_t>(PACK_NAME_MAX)) {
    if (!once.empty()) abort();
    return 0;
  }
  if (once.size() > inLen) abort();
  for (char c : once)
    if (c == '/' || (c >= 'A' && c <= 'Z')) abort();
  // Lookups normalise keys that are normalised already: nothing but a leading
  // prefix may change.
  std::string twice = NormalizePath(once.c_str());
  if (twice != once && twice != once.substr(1) && twice != once.substr(2 < once.size() ? 2 : once.size())) abort();
  return 0;
}
