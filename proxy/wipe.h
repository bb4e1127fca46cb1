#pragma once
// Clears buffers that held a secret (credentials, tokens) before they go out
// of scope, in a way the compiler does not drop as a dead store.
#include <cstddef>

namespace proxy {
inline void Wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
}  // namespace proxy
