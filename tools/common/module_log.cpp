/*
 * Turns the client log file off and hands log lines to standard error or to no sink.
 */
#include "tools/common/module_log.h"

#include <cstdio>

#include "kernel.h"

namespace cn::tool {

namespace {

void ToStderr(const char* line, void*) { std::fputs(line, stderr); }

}  // namespace

void RouteModuleLog(bool verbose) {
  SetClientLogFile(nullptr);
  SetClientLogSink(verbose ? ToStderr : nullptr, nullptr);
}

}  // namespace cn::tool
