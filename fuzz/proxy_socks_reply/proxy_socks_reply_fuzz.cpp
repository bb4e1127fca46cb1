// Judging any SOCKS reply bytes: the first byte picks the step, the rest is
// the reply as one read brought it into the zeroed 1,024-byte buffer.
#include <cstring>

#include "proxy/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t buf[1024] = {0};
  size_t n = size - 1 < sizeof buf ? size - 1 : sizeof buf;
  memcpy(buf, data + 1, n);
  int got = static_cast<int>(n);
  switch (data[0] % 5) {
    case 0:
      cn::proxy::Socks4ReplyGranted(buf, got < 8 ? got : 8);
      break;
    case 1: {
      int m = cn::proxy::Socks5ChosenMethod(buf, got < 2 ? got : 2);
      if (m != -1 && m != 0 && m != 2) __builtin_trap();
      break;
    }
    case 2:
      cn::proxy::Socks5AuthAccepted(buf, got < 2 ? got : 2);
      break;
    case 3:
      cn::proxy::Socks5ReplySucceeded(buf, sizeof buf);
      break;
    default: {
      int need = cn::proxy::Socks5ReplyLength(buf, got);
      // Known address types need at most 262 bytes; an unknown one is taken as it came.
      if (need < 4 && got >= 4) __builtin_trap();
      if (need > 262 && need != got) __builtin_trap();
      break;
    }
  }
  return 0;
}
