// The folder and file part of test_os.h, the same on every system through
// std::filesystem; the environment and child processes have a side per
// system (tests/support/posix/, tests/support/win32/).
#include "tests/support/test_os.h"

#include <filesystem>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

bool MakeDir(const std::string& path) {
  std::error_code ec;
  return fs::create_directory(path, ec);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

long long FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

std::string CurrentDir() {
  std::error_code ec;
  const fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

bool ChangeDir(const std::string& path) {
  std::error_code ec;
  fs::current_path(path, ec);
  return !ec;
}

}  // namespace testsupport
