#pragma once
// The cn-bridge-end command line: open the bridge, send, print what arrives.
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace cn::tool::bridge_end {

// Runs one command (args without the program name): the package lines go
// to io.out, the reasons for a failure to io.err (a line each), and --stdin
// reads io.in. Returns 0 on success, 1 on a failure, 2 on bad usage.
int RunBridgeEnd(const std::vector<std::string>& args, cn::tool::Streams io);

}  // namespace cn::tool::bridge_end
