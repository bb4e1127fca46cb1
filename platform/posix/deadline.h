#pragma once
// Absolute time-outs for the POSIX calls that take one (timed joins, timed
// mutex locks). Internal to the POSIX port.
#include <cstdint>
#include <time.h>

namespace cn::platform::posix {

// The moment ms milliseconds from now on the given clock.
inline timespec DeadlineAfter(clockid_t clock, uint32_t ms) {
  timespec t;
  clock_gettime(clock, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Whether the moment t of the monotonic clock has come.
inline bool Passed(const timespec& t) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec >= t.tv_nsec);
}

}  // namespace cn::platform::posix
