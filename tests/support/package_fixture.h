#pragma once
// Writes archives made by the independent byte writer into a temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "tests/support/package_bytes.h"
#include "tests/support/process.h"

namespace testsupport {

// Text of n bytes that differs from position to position.
inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

class PackageFiles {
 public:
  // Writes the archive bytes to a file of the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(testsupport::WriteFile(path, bytes));
    return path;
  }
  const testsupport::TempDir& dir() const { return dir_; }

 private:
  testsupport::TempDir dir_{"cn-pack"};
};

}  // namespace testsupport
