#pragma once
// The run of cn-bridge-end: open the bridge, send, print what arrives.
#include "tools/bridge-end/end_options.h"

namespace cn::tool::bridge_end {

// Runs until a stop condition of the options (or SIGINT/SIGTERM). Returns the
// exit status (see Usage).
int Run(const Options& options);

}  // namespace cn::tool::bridge_end
