#pragma once
// The millisecond tick of the whole process (cn::platform::TickCount), driven
// by a test through the seam's hook: held at a value, or running with the
// system's tick from a chosen value (just before the 32-bit wrap, say), and
// moved on at once by a number of milliseconds. Restore() gives the system's
// tick back; call it once no connection of the test runs any more.
#include <cstdint>
#include <mutex>

#include "platform/test_hooks.h"

namespace testsupport {

class TestTick {
 public:
  static void Run(uint32_t from) { Set(from, false); }
  static void Hold(uint32_t at) { Set(at, true); }
  // Moves the tick on by ms at once, running on from there (from the
  // system's tick when no test tick is in place).
  static void Skip(uint32_t ms) { Set(Now() + ms, false); }
  static void Restore() {
    cn::platform::SetTickClockForTest(nullptr);
    std::lock_guard<std::mutex> hold(Lock());
    State().installed = false;
  }
  static uint32_t Now() {
    std::lock_guard<std::mutex> hold(Lock());
    const Clock& c = State();
    if (!c.installed) return cn::platform::SystemTickForTest();
    return c.held ? c.base : c.base + (cn::platform::SystemTickForTest() - c.start);
  }

 private:
  struct Clock {
    uint32_t base = 0, start = 0;
    bool held = false, installed = false;
  };
  static Clock& State() {
    static Clock clock;
    return clock;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static void Set(uint32_t base, bool held) {
    {
      std::lock_guard<std::mutex> hold(Lock());
      Clock& c = State();
      c.base = base;
      c.start = cn::platform::SystemTickForTest();
      c.held = held;
      c.installed = true;
    }
    cn::platform::SetTickClockForTest(&TestTick::Now);
  }
};

}  // namespace testsupport
