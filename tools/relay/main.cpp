// cn-relay: a bad network on purpose between the client and a server on
// loopback: delays, slowness, slices, stalls, resets and package faults,
// repeatable by seed.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "tools/common/cli.h"
#include "tools/common/module_log.h"
#include "tools/relay/api.h"
#include "tools/relay/options.h"
#include "tools/relay/profiles.h"
#include "tools/relay/relay.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

const char kExample[] =
    "  cn-relay --upstream 127.0.0.1:7000 --latency 150 --jitter 20 --seed 7\n"
    "  cn-relay --upstream 127.0.0.1:7000 --profile 3g --api 127.0.0.1:8474\n"
    "  cn-relay --upstream 127.0.0.1:7000 --schedule phases.json\n";

void PrintLine(const std::string& line) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int Serve(cn::tool::relay::RelayConfig config, const std::string& apiAddr, uint16_t apiPort, bool withApi) {
  config.print = PrintLine;
  std::string toxics;
  for (const auto& t : config.toxics) toxics += (toxics.empty() ? "" : ", ") + t.name;
  PrintLine("relay " + config.name + " to " + config.upstreamText + ", seed " + std::to_string(config.seed) +
            ", toxics: " + (toxics.empty() ? "none" : toxics));
  cn::tool::relay::Relay relay(config);
  std::string err;
  if (!relay.Start(&err)) throw cn::tool::JobError(err);
  PrintLine("listening on " + std::to_string(relay.Port()));
  cn::tool::relay::Api api(relay);
  if (withApi) {
    if (!api.Start(apiAddr, apiPort, &err)) throw cn::tool::JobError(err);
    PrintLine("api listening on " + std::to_string(api.Port()));
  }
  // SIGTERM or SIGINT; on Windows, Ctrl-C, Ctrl-Break or the parent's stop.
  if (!cn::platform::OnEndRequest(OnSignal)) throw cn::tool::JobError("cannot watch for a request to end");
  while (!g_stop) cn::platform::SleepMs(50);
  api.Stop();
  relay.Stop();
  return cn::tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  cn::tool::RouteModuleLog(false);
  CLI::App app{"", "cn-relay"};
  app.option_defaults()->group("options");
  cn::tool::Conform(app, kExample);
  app.footer(std::string("Relays each connection accepted on a loopback port to the one upstream, with faults\n"
                         "per direction, and prints \"listening on PORT\" (and \"api listening on PORT\") when\n"
                         "ready and a line per connection when it ends. Exit status: 0 after SIGTERM or SIGINT,\n"
                         "1 when it cannot listen, 2 on bad options.\n\nToxics (API, schedule):\n") +
             cn::tool::relay::TypesHelp() + "\n" + app.get_footer());
  cn::tool::relay::RelayOptions o;
  cn::tool::relay::AddOptions(app, &o);
  return cn::tool::Run(app, cn::tool::Args(argc, argv), cn::tool::StandardStreams(), [&]() -> int {
    if (o.profiles) {
      std::fputs(cn::tool::relay::ProfilesTable().c_str(), stdout);
      return cn::tool::kExitOk;
    }
    uint16_t granted = 0;
    cn::platform::SocketStartup(0x0202, &granted);
    std::string apiAddr;
    uint16_t apiPort = 0;
    cn::tool::relay::RelayConfig config = cn::tool::relay::MakeConfig(o, &apiAddr, &apiPort);
    return Serve(config, apiAddr, apiPort, !o.api.empty());
  });
}
