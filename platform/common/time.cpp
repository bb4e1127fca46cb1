// The seconds clock and the tick count behind the same switch on every
// system: the C library's time() and the port's tick, unless a test has put a
// clock of its own in (platform/test_hooks.h).
#include <ctime>

#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

int64_t port::CalendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

std::atomic<int64_t (*)()> port::secondsClock{&port::CalendarSeconds};

int64_t Seconds() { return port::secondsClock.load(std::memory_order_acquire)(); }

std::atomic<uint32_t (*)()> port::tickClock{&port::SystemTick};

uint32_t TickCount() { return port::tickClock.load(std::memory_order_acquire)(); }

}  // namespace cn::platform
