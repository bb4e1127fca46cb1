#include "tests/support/logged_peer.h"

#include <cstdlib>
#include <sstream>

#include "platform/platform.h"

namespace testsupport {

LoggedPeer::LoggedPeer(const std::string& dirPrefix, const std::string& logName) : dir_(dirPrefix), logName_(logName) {}

std::string LoggedPeer::WriteTempFile(const std::string& name, const std::string& text) {
  std::string path = dir_.File(name);
  WriteFile(path, text);
  return path;
}

std::string LoggedPeer::Log() const { return ReadFile(dir_.File(logName_)); }

std::vector<std::string> LoggedPeer::Lines(const std::string& prefix) const {
  std::vector<std::string> out;
  std::istringstream in(Log());
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

bool LoggedPeer::WaitForLines(const std::string& prefix, size_t n, int timeoutMs) const {
  for (int waited = 0;; waited += 10) {
    if (Lines(prefix).size() >= n) return true;
    if (waited >= timeoutMs) return false;
    cn::platform::SleepMs(10);
  }
}

std::string LoggedPeer::InBuild(const std::string& relative) {
  const char* bin = std::getenv("CN_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/" + relative;
}

bool LoggedPeer::StartLogged(const std::vector<std::string>& argv) { return process_.Start(argv, dir_.File(logName_)); }

}  // namespace testsupport
