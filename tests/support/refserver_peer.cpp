#include "tests/support/refserver_peer.h"

#include <cstdlib>

#include "platform/platform.h"

namespace testsupport {

RefServerPeer::RefServerPeer() : LoggedPeer("cn-refserver", "server.log") {}
RefServerPeer::~RefServerPeer() { Stop(); }

std::string RefServerPeer::ProgramPath() { return InBuild("tools/refserver/cn-refserver"); }

bool RefServerPeer::Start(const std::vector<std::string>& options, int timeoutMs) {
  std::vector<std::string> argv = {ProgramPath(), "--bind", "127.0.0.1", "--port", "0"};
  // The tests' server refuses what a client sealed under the old key after
  // the game key went out, so a test that sends too early fails where a real
  // server would drop the message; --no-strict-keys lets it open.
  bool lenient = false;
  for (const std::string& o : options) lenient = lenient || o == "--no-strict-keys";
  if (!lenient) argv.push_back("--strict-keys");
  argv.insert(argv.end(), options.begin(), options.end());
  if (!StartLogged(argv)) return false;
  const std::string kReady = "listening on ";
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    std::vector<std::string> ready = Lines(kReady);
    if (!ready.empty()) {
      port_ = static_cast<uint16_t>(std::atoi(ready[0].c_str() + kReady.size()));
      return port_ != 0;
    }
    if (!process_.Running()) return false;
    cn::platform::SleepMs(10);
  }
  return false;
}

void RefServerPeer::Stop() {
  if (process_.pid() > 0) process_.Stop();
}

}  // namespace testsupport
