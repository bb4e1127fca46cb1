#pragma once
// The cn-relay command line.
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace cn::tool::relay {

// Runs the relay (args without the program name) until SIGTERM or SIGINT
// (on Windows, Ctrl-C, Ctrl-Break or the parent's stop), its lines
// ("listening on PORT", a line per connection that ends) and the --profiles
// table on io.out, the reasons for a failure on io.err. Returns 0 after the
// request to end, 1 when it cannot listen, 2 on bad options.
int RunRelay(const std::vector<std::string>& args, cn::tool::Streams io);

}  // namespace cn::tool::relay
