#pragma once
// The module's log in a tool: never a client.log beside the program. The
// lines go to standard error when the user asks for them (--verbose), else
// nowhere.
#include <cstdio>

#include "kernel.h"

namespace cn::tool {

// Turns the module's log file off; with verbose, every line goes to
// standard error as it is written.
inline void LogToStandardError(bool verbose) {
  SetClientLogFile(nullptr);
  const ClientLogSink toStderr = [](const char* line, void*) { std::fputs(line, stderr); };
  SetClientLogSink(verbose ? toStderr : nullptr, nullptr);
}

}  // namespace cn::tool
