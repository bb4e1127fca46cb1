#pragma once
// A program of this build run as a real process on loopback, its standard
// output and error going to a log in a temporary directory of its own: the
// log read back whole or by lines, lines awaited, files written beside it.
// The peers of the tests (the reference server, the relay) build on it.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

class LoggedPeer {
 public:
  LoggedPeer(const LoggedPeer&) = delete;
  LoggedPeer& operator=(const LoggedPeer&) = delete;

  // Writes a file into the peer's temporary directory and returns its path.
  std::string WriteTempFile(const std::string& name, const std::string& text);
  // The process id (-1 when not running).
  long pid() const { return process_.pid(); }
  // Everything the program printed so far.
  std::string Log() const;
  // The printed lines that start with prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix) const;
  // Waits until at least n lines start with prefix; false on time-out.
  bool WaitForLines(const std::string& prefix, size_t n, int timeoutMs) const;

  // A path inside this build's folder (CN_BINARY_DIR, else the current one).
  static std::string InBuild(const std::string& relative);

 protected:
  // dirPrefix names the temporary directory, logName the log inside it.
  LoggedPeer(const std::string& dirPrefix, const std::string& logName);
  ~LoggedPeer() = default;
  // Starts argv with its output going to the log; false when it did not start.
  bool StartLogged(const std::vector<std::string>& argv);

  TempDir dir_;
  Process process_;

 private:
  std::string logName_;
};

}  // namespace testsupport
