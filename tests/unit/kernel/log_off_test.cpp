// A program that turns the module's log file off before its first line, as
// the tools do, leaves no client.log beside its executable; its lines still
// reach a sink.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kernel.h"
#include "platform/platform.h"

namespace {

std::string ProcessLogPath() {
  char exe[512];
  cn::platform::ExecutablePath(exe, sizeof exe);
  std::string path(exe);
  return path.substr(0, path.find_last_of("/\\") + 1) + "client.log";
}

TEST(ProcessLogOff, NoFileIsLeftAndTheSinkStillGetsLines) {
  // Made (emptied) at load, as for every program of the module.
  ASSERT_TRUE(std::ifstream(ProcessLogPath()).good());
  ASSERT_TRUE(SetClientLogFile(nullptr));
  EXPECT_FALSE(std::ifstream(ProcessLogPath()).good());
  std::string got;
  SetClientLogSink([](const char* line, void* user) { *static_cast<std::string*>(user) += line; }, &got);
  WriteLog("to %s only", "the sink");
  SetClientLogSink(nullptr, nullptr);
  EXPECT_FALSE(std::ifstream(ProcessLogPath()).good());
  EXPECT_EQ(got.substr(got.find(']') + 1), "to the sink only\n");
}

}  // namespace
