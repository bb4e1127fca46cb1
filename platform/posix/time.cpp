// Clocks and sleeping on POSIX.
#include "platform/common/port.h"
#include "platform/platform.h"

#include <ctime>
#include <sys/time.h>

namespace cn::platform {

uint32_t port::SystemTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t MultimediaTime() { return port::SystemTick(); }

void SleepMs(uint32_t ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep writes the time left into ts, so the loop sleeps only the remainder
  // and not the whole span again.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void ReadLocalTime(LocalTime* out) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Seconds and milliseconds come from one clock reading, so they cannot straddle a second
  // boundary.
  time_t secs = tv.tv_sec;
  tm parts;
  localtime_r(&secs, &parts);
  out->year = parts.tm_year + 1900;
  out->month = parts.tm_mon + 1;
  out->day = parts.tm_mday;
  out->hour = parts.tm_hour;
  out->minute = parts.tm_min;
  out->second = parts.tm_sec;
  out->millisecond = static_cast<int>(tv.tv_usec / 1000);
}

}  // namespace cn::platform
