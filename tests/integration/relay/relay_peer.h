#pragma once
// cn-relay as a real process on loopback, with its API reached over HTTP.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/logged_peer.h"

namespace relaytest {

// The answer of one API call.
struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

class RelayPeer : public testsupport::LoggedPeer {
 public:
  RelayPeer();
  ~RelayPeer();

  // Starts cn-relay of this build with the options (add "--api",
  // "127.0.0.1:0" for the API) and waits for "listening on PORT" (and
  // "api listening on PORT"). False on failure; Log() says why.
  bool Start(const std::vector<std::string>& options, int timeoutMs = 10000);
  uint16_t port() const { return port_; }
  uint16_t apiPort() const { return apiPort_; }
  // SIGTERM; returns the exit status as waitpid gives it.
  int Stop();

  Answer Get(const std::string& path) const;
  Answer Post(const std::string& path, const std::string& json) const;
  Answer Delete(const std::string& path) const;

  static std::string ProgramPath();

 private:
  uint16_t port_ = 0;
  uint16_t apiPort_ = 0;
};

// Runs cn-relay with args to its end; its status as waitpid gives it, its
// output in *out.
int RunRelay(const std::vector<std::string>& args, std::string* out);

}  // namespace relaytest
