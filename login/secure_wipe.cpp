// Wiping secrets: a plain memset of a buffer that is not read again may be
// removed by the compiler, so the bytes are written through a volatile pointer.
#include "login/login_wire.h"

namespace login {

void SecureWipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}

}  // namespace login
