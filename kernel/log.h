#pragma once
// The client log: one text file of time-stamped lines, shared by every thread.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace cn::kernel {

struct LogLimit;

// Size of the formatting buffer, the terminating NUL included.
const size_t kLogTextSize = 1024;

class CClientLog {
 public:
  typedef void (*ClockFn)(cn::platform::LocalTime* out);
  typedef void (*SinkFn)(const char* line, void* user);

  // The process's log: "client.log" beside the executable, emptied.
  CClientLog();
  // A log at path with its own clock (null: the local time); for tests.
  CClientLog(const char* path, ClockFn clock);
  ~CClientLog();
  CClientLog(const CClientLog&) = delete;
  CClientLog& operator=(const CClientLog&) = delete;

  // Formats and writes one line (WriteLog).
  void Write(const char* fmt, va_list ap);
  // Formats; writes the line only if this text was not met here before.
  void WriteOnce(const char* fmt, va_list ap);
  // One occurrence of the kind of line `limit` stands for, at tick now
  // (kernel/log_limit.h): formats and writes it only when it is due.
  // True when it wrote the line.
  bool WriteLimited(LogLimit* limit, uint32_t now, const char* fmt, va_list ap);
  bool IsOpen() const { return file_ != nullptr; }

  // Every later line also goes to sink (null: none), called under the lock
  // with the formatted line, newline included. A line logged from inside the
  // sink is dropped (the sink must not log through the module).
  void SetSink(SinkFn sink, void* user);
  // Moves the log to path, opened for appending; null or "" closes the file.
  // False (the log keeps its file) when path does not open. The default file
  // of the process log, opened at load, is removed when the game moves away
  // from it before a line reached it, so a program that turns the file off
  // first thing leaves none behind.
  bool SetFile(const char* path);

  // The log path for an executable path: its directory part (up to and
  // including the last '/' or '\') followed by "client.log", or "client.log"
  // alone. out receives at most size - 1 characters.
  static void PathFor(const char* exePath, char* out, size_t size);
  // The process log's path: PathFor of the running program.
  static void ProcessLogPath(char* out, size_t size);
  // One log line for a time and a text, cut to fit out.
  static void FormatLine(const cn::platform::LocalTime& t, const char* text, char* out, size_t size);

 private:
  void Open(const char* path);
  void WriteLineLocked();

  cn::platform::CriticalSection lock_;
  char text_[kLogTextSize];
  FILE* file_ = nullptr;
  std::vector<char*> once_;
  ClockFn clock_ = nullptr;
  // The formatted line: the stamp, the text and the newline.
  char line_[kLogTextSize + 96];
  SinkFn sink_ = nullptr;
  void* sinkUser_ = nullptr;
  bool inSink_ = false;
  // The path of the file opened at construction while no line reached it yet
  // (empty otherwise): SetFile removes that file.
  char unwritten_[300];
};

}  // namespace cn::kernel
