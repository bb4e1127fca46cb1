// Whole files as bytes, for the tests' fixtures and peers' logs (every
// system the tests run on).
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"

namespace testsupport {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace testsupport
