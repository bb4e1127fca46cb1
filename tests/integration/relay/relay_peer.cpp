/*
 * Launches the relay program and talks to it over HTTP on loopback. Start reads the ports the
 * program picked from its log and keeps them; Get, Post and Delete open a new client to the API
 * port on each call, so they need a Start with "--api" first. RunRelay shares only the program
 * path and covers runs that end by themselves.
 */
#include "tests/integration/relay/relay_peer.h"

#include <httplib.h>

#include <cstdlib>

#include "platform/platform.h"

namespace relaytest {

RelayPeer::RelayPeer() : LoggedPeer("cn-relay", "relay.log") {}
RelayPeer::~RelayPeer() { Stop(); }

std::string RelayPeer::ProgramPath() { return InBuild("tools/relay/cn-relay"); }

bool RelayPeer::Start(const std::vector<std::string>& options, int timeoutMs) {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), options.begin(), options.end());
  bool api = false;
  for (const std::string& o : options) api = api || o == "--api";
  if (!StartLogged(argv)) return false;
  // Counts only the sleeps, so the real wait can exceed timeoutMs.
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    std::vector<std::string> ready = Lines("listening on ");
    std::vector<std::string> apiReady = Lines("api listening on ");
    if (!ready.empty() && (!api || !apiReady.empty())) {
      // The prefixes are 13 and 17 characters long, so atoi begins at the port's digits; text that
      // is no number gives 0, which counts as failure.
      port_ = static_cast<uint16_t>(std::atoi(ready[0].c_str() + 13));
      if (api) apiPort_ = static_cast<uint16_t>(std::atoi(apiReady[0].c_str() + 17));
      return port_ != 0 && (!api || apiPort_ != 0);
    }
    // An early exit ends the wait at once.
    if (!process_.Running()) return false;
    cn::platform::SleepMs(10);
  }
  return false;
}

// -1 when there is no process to stop, so the destructor may call this without a Start.
int RelayPeer::Stop() { return process_.pid() > 0 ? process_.Stop() : -1; }

namespace {
Answer From(const httplib::Result& r) {
  Answer a;
  if (r) {
    a.status = r->status;
    a.body = r->body;
  }
  return a;
}
}  // namespace

Answer RelayPeer::Get(const std::string& path) const {
  httplib::Client c("127.0.0.1", apiPort_);
  return From(c.Get(path));
}

Answer RelayPeer::Post(const std::string& path, const std::string& json) const {
  httplib::Client c("127.0.0.1", apiPort_);
  return From(c.Post(path, json, "application/json"));
}

Answer RelayPeer::Delete(const std::string& path) const {
  httplib::Client c("127.0.0.1", apiPort_);
  return From(c.Delete(path));
}

int RunRelay(const std::vector<std::string>& args, std::string* out) {
  testsupport::TempDir dir("cn-relay-run");
  testsupport::Process p;
  std::vector<std::string> argv = {RelayPeer::ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // On this -1 *out stays as it was.
  if (!p.Start(argv, dir.File("out.log"))) return -1;
  const int status = p.Wait(10000);
  *out = testsupport::ReadFile(dir.File("out.log"));
  return status;
}

}  // namespace relaytest
