// The seconds clock, the same on every system: the C library's time(), unless
// a test has put a clock of its own in (platform/test_hooks.h).
#include <ctime>

#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

std::atomic<int64_t (*)()> port::secondsClock{nullptr};

int64_t Seconds() {
  int64_t (*fn)() = port::secondsClock.load(std::memory_order_acquire);
  return fn ? fn() : static_cast<int64_t>(time(nullptr));
}

}  // namespace cn::platform
