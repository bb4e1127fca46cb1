#pragma once
// The run of cn-bridge-end: open the bridge, send, print what arrives.
#include "tools/bridge-end/end_options.h"
#include "tools/common/cli.h"

namespace cn::tool::bridge_end {

// Runs until a stop condition of the options (or SIGINT/SIGTERM), the lines
// on io.out and io.err, packages of --stdin read from io.in. Returns the exit
// status (see the command's --help).
int Run(const Options& options, cn::tool::Streams io);

}  // namespace cn::tool::bridge_end
