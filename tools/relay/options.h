#pragma once
// cn-relay's command line.
#include <CLI/CLI.hpp>
#include <string>

#include "tools/relay/relay.h"

namespace cn::tool::relay {

struct RelayOptions {
  std::string upstream;  // HOST:PORT
  std::string listen = "127.0.0.1:0";
  std::string name = "cn-relay";
  std::string api;      // ADDR:PORT, empty: no API
  long long seed = -1;  // -1: one is drawn and printed
  std::string profile;
  std::string schedule;  // a file
  double latency = -1, jitter = -1, bandwidth = -1;
  bool profiles = false;
};

void AddOptions(CLI::App& app, RelayOptions* o);

// Checks the options and turns them into the relay's settings; throws
// UsageError naming the option ("--profile: unknown profile \"5g\" ...").
RelayConfig MakeConfig(const RelayOptions& o, std::string* apiAddr, uint16_t* apiPort);

// ADDR:PORT with a dotted IPv4 address; false with a reason.
bool ParseEndpoint(const std::string& text, bool resolve, uint32_t* ip, uint16_t* port, std::string* err);

}  // namespace cn::tool::relay
