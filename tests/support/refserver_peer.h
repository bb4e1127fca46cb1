#pragma once
// The reference game server as a real process on loopback, for tests of the
// client and of the server itself. Its standard output and error go to a log
// in a temporary directory; with --trace every received message is a line
// there ("recv <id> <hex record>", "ping <hex body>", "reject <id> why").
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

class RefServerPeer {
 public:
  RefServerPeer();
  ~RefServerPeer();
  RefServerPeer(const RefServerPeer&) = delete;
  RefServerPeer& operator=(const RefServerPeer&) = delete;

  // Starts cn-refserver of this build with the given options (a port is
  // chosen by the server) and waits for "listening on PORT". False on
  // failure; Log() then says why. The server runs with --strict-keys unless
  // the options hold --no-strict-keys.
  bool Start(const std::vector<std::string>& options, int timeoutMs = 10000);
  // Writes a file into the peer's temporary directory and returns its path
  // (for --script and --proto).
  std::string WriteTempFile(const std::string& name, const std::string& text);
  uint16_t port() const { return port_; }
  // The server's process id (-1 when not running).
  long pid() const { return process_.pid(); }
  // Everything the server printed so far.
  std::string Log() const;
  // The printed lines that start with prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix) const;
  // Waits until at least n lines start with prefix; false on time-out.
  bool WaitForLines(const std::string& prefix, size_t n, int timeoutMs) const;
  void Stop();

  // Path of the cn-refserver program of this build.
  static std::string ProgramPath();

 private:
  TempDir dir_;
  Process process_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
