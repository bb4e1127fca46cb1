// When a test's peer may end a loopback connection, on Linux (socket_ends.h).
#include "tests/support/socket_ends.h"

#include <chrono>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <thread>

namespace testsupport {

bool WaitAllAcknowledged(cn::platform::Socket s, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int unacknowledged = 0;
    if (ioctl(static_cast<int>(s), SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
