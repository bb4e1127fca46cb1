// The system's cryptographic random source: the system-preferred generator of
// the CNG primitives (bcrypt.dll); and the wipe of secrets.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <bcrypt.h>

#include <climits>

namespace cn::platform {

bool SystemRandom(void* out, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG n = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

void WipeSecret(void* p, size_t size) {
  if (p) SecureZeroMemory(p, size);
}

}  // namespace cn::platform
