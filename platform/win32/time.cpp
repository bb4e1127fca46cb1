// Clocks and sleeping on Windows: the system tick count, the multimedia timer
// (winmm) and the local time of the system clock.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <mmsystem.h>

namespace cn::platform {

uint32_t port::SystemTick() { return static_cast<uint32_t>(GetTickCount()); }

uint64_t MonotonicUs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Whole seconds and the rest apart, so the product cannot overflow.
  const int64_t secs = now.QuadPart / frequency, rest = now.QuadPart % frequency;
  return static_cast<uint64_t>(secs) * 1000000u + static_cast<uint64_t>(rest * 1000000 / frequency);
}

uint32_t MultimediaTime() { return static_cast<uint32_t>(timeGetTime()); }

void SleepMs(uint32_t ms) { Sleep(ms); }

void ReadLocalTime(LocalTime* out) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  out->year = t.wYear;
  out->month = t.wMonth;
  out->day = t.wDay;
  out->hour = t.wHour;
  out->minute = t.wMinute;
  out->second = t.wSecond;
  out->millisecond = t.wMilliseconds;
}

}  // namespace cn::platform
