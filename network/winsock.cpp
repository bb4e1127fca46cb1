// Start and stop of the socket library for the whole process.
#include "cn/network.h"
#include "platform/platform.h"

namespace {
const uint16_t kVersion22 = 0x0202;
}  // namespace

bool InitWinSock() {
  uint16_t granted = 0;
  if (cn::platform::SocketStartup(kVersion22, &granted) != 0) return false;
  if (granted != kVersion22) {
    // Started, but with a version the module was not written for.
    cn::platform::SocketCleanup();
    return false;
  }
  return true;
}

void UnInitWinSock() { cn::platform::SocketCleanup(); }
