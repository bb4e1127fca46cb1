// A program that turns the module's log file off before its first line, as
// the tools do, leaves no client.log beside its executable; its lines still
// reach a sink.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kernel.h"
#include "tests/support/net_log_reader.h"

namespace {

TEST(ProcessLogOff, NoFileIsLeftAndTheSinkStillGetsLines) {
  // Made (emptied) at load, as for every program of the module.
  ASSERT_TRUE(std::ifstream(testsupport::NetLogReader::Path()).good());
  ASSERT_TRUE(SetClientLogFile(nullptr));
  EXPECT_FALSE(std::ifstream(testsupport::NetLogReader::Path()).good());
  std::string got;
  SetClientLogSink([](const char* line, void* user) { *static_cast<std::string*>(user) += line; }, &got);
  WriteLog("to %s only", "the sink");
  SetClientLogSink(nullptr, nullptr);
  EXPECT_FALSE(std::ifstream(testsupport::NetLogReader::Path()).good());
  EXPECT_EQ(got.substr(got.find(']') + 1), "to the sink only\n");
}

}  // namespace
