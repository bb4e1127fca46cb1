// Decoding any challenge text into the 1,024-byte challenge buffer, and the
// round trip of what was decoded.
#include <cstring>
#include <vector>

#include "proxy/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<char> text(data, data + size);
  uint8_t out[1024];
  int got = sizeof out;
  if (!cn::proxy::Base64Decode(text.data(), static_cast<int>(size), out, got)) return 0;
  if (got < 0 || got > static_cast<int>(sizeof out)) __builtin_trap();
  char again[2048];
  int len = sizeof again;
  if (!cn::proxy::Base64Encode(out, got, again, len)) __builtin_trap();
  uint8_t back[1024];
  int backLen = sizeof back;
  if (!cn::proxy::Base64Decode(again, len, back, backLen) || backLen != got || memcmp(back, out, got) != 0)
    __builtin_trap();
  return 0;
}
