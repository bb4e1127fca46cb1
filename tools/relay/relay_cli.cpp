/*
 * Builds the command line, prints the start-up lines and runs the relay, with its API if asked
 * for, until the request to end. RunRelay handles --profiles or turns the options into a config,
 * and Serve owns the relay and the API for the rest of the run.
 */
#include "tools/relay/relay_cli.h"

#include <mutex>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "tools/relay/api.h"
#include "tools/relay/options.h"
#include "tools/relay/profiles.h"
#include "tools/relay/relay.h"

namespace cn::tool::relay {

namespace {

const char kExample[] =
    "  cn-relay --upstream 127.0.0.1:7000 --latency 150 --jitter 20 --seed 7\n"
    "  cn-relay --upstream 127.0.0.1:7000 --profile 3g --api 127.0.0.1:8474\n"
    "  cn-relay --upstream 127.0.0.1:7000 --schedule phases.json\n";

int Serve(RelayConfig config, const std::string& apiAddr, uint16_t apiPort, bool withApi, std::ostream& out) {
  // One line at a time, from whichever thread of the relay has one.
  std::mutex printing;
  // The lambda refers to printing and out, and the relay's threads call it. Both outlive relay,
  // which is declared later and so is destroyed first, joining its threads. std::endl flushes, so
  // a process reading the output sees the port at once.
  auto PrintLine = [&out, &printing](const std::string& line) {
    std::lock_guard<std::mutex> lock(printing);
    out << line << std::endl;
  };
  // Has to be set before the Relay is built, which takes its own copy of the config.
  config.print = PrintLine;
  std::string toxics;
  for (const auto& t : config.toxics) toxics += (toxics.empty() ? "" : ", ") + t.name;
  PrintLine("relay " + config.name + " to " + config.upstreamText + ", seed " + std::to_string(config.seed) +
            ", toxics: " + (toxics.empty() ? "none" : toxics));
  Relay relay(config);
  std::string err;
  if (!relay.Start(&err)) throw cn::tool::JobError(err);
  PrintLine("listening on " + std::to_string(relay.Port()));
  Api api(relay);
  if (withApi) {
    if (!api.Start(apiAddr, apiPort, &err)) throw cn::tool::JobError(err);
    PrintLine("api listening on " + std::to_string(api.Port()));
  }
  cn::tool::WaitForEndRequest();
  // The API goes first, as it works on the relay.
  api.Stop();
  relay.Stop();
  return cn::tool::kExitOk;
}

}  // namespace

int RunRelay(const std::vector<std::string>& args, cn::tool::Streams io) {
  CLI::App app{"", "cn-relay"};
  cn::tool::ConformWithDescription(
      app, kExample,
      std::string("Relays each connection accepted on a loopback port to the one upstream, with faults\n"
                  "per direction, and prints \"listening on PORT\" (and \"api listening on PORT\") when\n"
                  "ready and a line per connection when it ends. Exit status: 0 after SIGTERM or SIGINT,\n"
                  "1 when it cannot listen, 2 on bad options.\n\nToxics (API, schedule):\n") +
          TypesHelp());
  RelayOptions o;
  AddOptions(app, &o);
  return cn::tool::Run(app, args, io, [&]() -> int {
    // Comes before MakeConfig, so the table can be printed without --upstream.
    if (o.profiles) {
      io.out << ProfilesTable();
      return cn::tool::kExitOk;
    }
    uint16_t granted = 0;
    // Sockets are started before MakeConfig, which may have to resolve the upstream's host name.
    cn::platform::SocketStartup(0x0202, &granted);
    std::string apiAddr;
    uint16_t apiPort = 0;
    RelayConfig config = MakeConfig(o, &apiAddr, &apiPort);
    return Serve(config, apiAddr, apiPort, !o.api.empty(), io.out);
  });
}

}  // namespace cn::tool::relay
