// The status judgement on any reply a proxy may send, in the 1,024-byte
// buffer the tunnel reads into (one byte kept for the NUL).
#include <cstring>

#include "proxy/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char reply[1024] = {0};
  memcpy(reply, data, size < sizeof reply - 1 ? size : sizeof reply - 1);
  int code = cn::proxy::ParseHttpStatus(reply);
  if (code < 0 || code > 100000) __builtin_trap();
  return 0;
}
