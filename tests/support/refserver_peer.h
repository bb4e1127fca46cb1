#pragma once
// The reference game server as a real process on loopback, for tests of the
// client and of the server itself. Its standard output and error go to a log
// in a temporary directory; with --trace every received message is a line
// there ("recv <id> <hex record>", "ping <hex body>", "reject <id> why").
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/logged_peer.h"

namespace testsupport {

class RefServerPeer : public LoggedPeer {
 public:
  RefServerPeer();
  ~RefServerPeer();

  // Starts cn-refserver of this build with the given options (a port is
  // chosen by the server) and waits for "listening on PORT". False on
  // failure; Log() then says why. The server runs with --strict-keys unless
  // the options hold --no-strict-keys.
  bool Start(const std::vector<std::string>& options, int timeoutMs = 10000);
  // (WriteTempFile writes the files for --script and --proto; Log, Lines
  // and WaitForLines read what the server printed.)
  uint16_t port() const { return port_; }
  void Stop();

  // Path of the cn-refserver program of this build.
  static std::string ProgramPath();

 private:
  uint16_t port_ = 0;
};

}  // namespace testsupport
