#pragma once
// Log lines that may repeat as fast as what causes them (a flood of bad
// packages, a full ring, a queue the other process spoiled): each kind is
// written the first time, then at most once a second, saying how often it
// was met since the line before. A flood then costs the log a line a second
// and the thread that meets it no formatting and no write.
#include <cstdint>

#include "kernel.h"

namespace cn::kernel {

// At most one line of a kind in this many milliseconds.
const uint32_t kLogLimitIntervalMs = 1000;

// The state of one kind of line: when its last line was written and how
// often it was met since. Guarded by the log's lock, so one kind may be met
// on any thread (a kind a whole process shares is a static object).
struct LogLimit {
  uint32_t lastLineTick = 0;
  uint32_t met = 0;
  bool written = false;
};

// One more occurrence of the kind `limit` stands for. Writes fmt as WriteLog
// does when it is the first or a second has passed since the last line of
// the kind (on the wrapping tick); a line after more than one occurrence ends
// in " N times since the last line" (before any final newline of the text),
// N counting this one. Otherwise only counts it, formatting nothing. True
// when it wrote the line (a caller may follow it with lines of detail that
// cost work to build).
bool WriteLogLimited(LogLimit* limit, const char* fmt, ...) CN_PRINTF_FORMAT(2, 3);

}  // namespace cn::kernel
