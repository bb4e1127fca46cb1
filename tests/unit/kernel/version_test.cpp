// The module reports the version the build was made as: the project's
// version, "MAJOR.MINOR.PATCH" of decimal numbers.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cn/version.h"

TEST(ModuleVersion, IsTheProjectVersionAsThreeNumbers) {
  const std::string v = GetModuleVersion();
  EXPECT_EQ(v, CN_TEST_PROJECT_VERSION);
  EXPECT_TRUE(std::regex_match(v, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << v;
  // The same static text on every call.
  EXPECT_EQ(GetModuleVersion(), GetModuleVersion());
}
