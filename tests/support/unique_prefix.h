#pragma once
// A shared-object name prefix of its own for every test, so that tests run
// in parallel (and leftovers of a killed run) never meet.
#include <atomic>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/test_os.h"

namespace testsupport {

inline std::string UniqueSharedNamePrefix() {
  static std::atomic<int> counter{0};
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? t->name() : "t";
  for (char& c : name)
    if (c == '/') c = '_';
  if (name.size() > 24) name.resize(24);
  return "cnt" + std::to_string(ProcessId()) + "_" + std::to_string(counter++) + "_" + name + "_";
}

}  // namespace testsupport
