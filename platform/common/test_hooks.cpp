// The test hooks whose logic is the same on every system. The send cap lives
// here alone: the module's sends reach the system's send directly until a
// test asks for a cap, and only then go through the capping send below.
#include "platform/test_hooks.h"

#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

namespace {
thread_local int t_sendLimit = 0;

int CappedSend(Socket s, const void* data, int len) {
  if (t_sendLimit > 0 && len > t_sendLimit) len = t_sendLimit;
  return port::SystemSend(s, data, len);
}
}  // namespace

void SetSecondsClockForTest(int64_t (*fn)()) {
  port::secondsClock.store(fn ? fn : &port::CalendarSeconds, std::memory_order_release);
}

void SetTickClockForTest(uint32_t (*fn)()) {
  port::tickClock.store(fn ? fn : &port::SystemTick, std::memory_order_release);
}

uint32_t SystemTickForTest() { return port::SystemTick(); }

void SetSocketVersionForTest(uint16_t version) { port::grantedVersion.store(version); }

void SetSendLimitForTest(int maxBytes) {
  t_sendLimit = maxBytes > 0 ? maxBytes : 0;
  // Stays in once set: another thread may still have a cap of its own, and
  // the capping send of a thread without one sends what it is given.
  if (t_sendLimit > 0) port::socketSend.store(&CappedSend, std::memory_order_relaxed);
}

}  // namespace cn::platform
