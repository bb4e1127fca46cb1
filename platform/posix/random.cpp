// The system's cryptographic random source: getrandom(), which never blocks
// once the kernel's pool is initialised at boot; and the wipe of secrets.
#include <string.h>
#include <sys/random.h>

#include <cerrno>

#include "platform/platform.h"

namespace cn::platform {

bool SystemRandom(void* out, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void WipeSecret(void* p, size_t size) {
  if (p) explicit_bzero(p, size);
}

}  // namespace cn::platform
