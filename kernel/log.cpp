// The client log: formatting, the time stamp, once-only texts.
#include "kernel/log.h"

#include "kernel/log_limit.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace cn::kernel {

namespace {
const char kLogName[] = "client.log";
const char kLineFormat[] = "[%d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d]%s\n";
}  // namespace

void CClientLog::PathFor(const char* exePath, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t dirLen = 0;
  if (exePath) {
    for (size_t i = 0; exePath[i]; ++i)
      if (exePath[i] == '/' || exePath[i] == '\\') dirLen = i + 1;
  }
  snprintf(out, size, "%.*s%s", static_cast<int>(dirLen), exePath ? exePath : "", kLogName);
}

void CClientLog::FormatLine(const cn::platform::LocalTime& t, const char* text, char* out, size_t size) {
  snprintf(out, size, kLineFormat, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, text);
}

void CClientLog::ProcessLogPath(char* out, size_t size) {
  char exe[261];
  if (cn::platform::ExecutablePath(exe, sizeof exe) == 0) exe[0] = '\0';
  PathFor(exe, out, size);
}

CClientLog::CClientLog() {
  text_[0] = '\0';
  line_[0] = '\0';
  char path[300];
  ProcessLogPath(path, sizeof path);
  Open(path);
}

CClientLog::CClientLog(const char* path, ClockFn clock) : clock_(clock) {
  text_[0] = '\0';
  line_[0] = '\0';
  Open(path);
}

void CClientLog::Open(const char* path) {
  // Emptied at every load; a run starts after two blank lines.
  unwritten_[0] = '\0';
  file_ = fopen(path, "w");
  if (file_) {
    fputs("\n\n", file_);
    snprintf(unwritten_, sizeof unwritten_, "%s", path);
  }
}

void CClientLog::SetSink(SinkFn sink, void* user) {
  cn::platform::ScopedLock hold(lock_);
  sink_ = sink;
  sinkUser_ = user;
}

bool CClientLog::SetFile(const char* path) {
  cn::platform::ScopedLock hold(lock_);
  FILE* next = nullptr;
  if (path && path[0]) {
    // Appended to: a file the game names may hold its earlier runs, each
    // starting after two blank lines.
    next = fopen(path, "a");
    if (!next) return false;
    fputs("\n\n", next);
  }
  if (file_) fclose(file_);
  file_ = next;
  // The default file got nothing but its two blank lines, which were never
  // flushed: it is empty, and the program chose another place.
  // (Unless the game named that same file again.)
  if (unwritten_[0] && !(path && strcmp(path, unwritten_) == 0)) remove(unwritten_);
  unwritten_[0] = '\0';
  return true;
}

CClientLog::~CClientLog() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  for (char* text : once_) free(text);
  once_.clear();
}

void CClientLog::WriteLineLocked() {
  if (!file_ && !sink_) return;
  cn::platform::LocalTime t;
  if (clock_)
    clock_(&t);
  else
    cn::platform::ReadLocalTime(&t);
  FormatLine(t, text_, line_, sizeof line_);
  if (file_) {
    // A failed write or flush is ignored: the next line tries again.
    fputs(line_, file_);
    fflush(file_);
    unwritten_[0] = '\0';
  }
  if (sink_) {
    inSink_ = true;
    try {
      sink_(line_, sinkUser_);
    } catch (...) {
      // The game's sink threw: its line is lost, the log goes on.
    }
    inSink_ = false;
  }
}

void CClientLog::Write(const char* fmt, va_list ap) {
  cn::platform::ScopedLock hold(lock_);
  // The lock is recursive: a sink that logs would reach here again and
  // overwrite the line it is being handed.
  if (inSink_) return;
  // vsnprintf cuts an over-long text at the buffer's end.
  vsnprintf(text_, sizeof text_, fmt ? fmt : "", ap);
  WriteLineLocked();
}

void CClientLog::WriteOnce(const char* fmt, va_list ap) {
  cn::platform::ScopedLock hold(lock_);
  if (inSink_) return;
  vsnprintf(text_, sizeof text_, fmt ? fmt : "", ap);
  for (const char* seen : once_)
    if (strcmp(seen, text_) == 0) return;
  // A text counts as met even without a log file. If the copy cannot be
  // made, the line is still written but not remembered.
  char* copy = strdup(text_);
  if (copy) {
    try {
      once_.push_back(copy);
    } catch (...) {
      free(copy);
    }
  }
  WriteLineLocked();
}

bool CClientLog::WriteLimited(LogLimit* limit, uint32_t now, const char* fmt, va_list ap) {
  cn::platform::ScopedLock hold(lock_);
  if (inSink_) return false;
  if (limit->met < UINT32_MAX) ++limit->met;
  if (limit->written && uint32_t(now - limit->lastLineTick) < kLogLimitIntervalMs) return false;
  vsnprintf(text_, sizeof text_, fmt ? fmt : "", ap);
  if (limit->met > 1) {
    // The count goes before the newlines that end the text, if any.
    size_t end = strlen(text_);
    size_t text = end;
    while (text > 0 && text_[text - 1] == '\n') --text;
    char newlines[sizeof text_];
    memcpy(newlines, text_ + text, end - text + 1);
    snprintf(text_ + text, sizeof text_ - text, " %lu times since the last line%s",
             static_cast<unsigned long>(limit->met), newlines);
  }
  limit->written = true;
  limit->lastLineTick = now;
  limit->met = 0;
  WriteLineLocked();
  return true;
}

}  // namespace cn::kernel
