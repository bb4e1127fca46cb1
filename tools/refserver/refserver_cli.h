#pragma once
// The cn-refserver command line: the game service (and, with --account-port,
// the account service) on loopback until the process is asked to end.
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace cn::tool::refserver {

// Runs the server (args without the program name) until SIGTERM or SIGINT
// (on Windows, Ctrl-C, Ctrl-Break or the parent's stop). Help, version and
// the reasons for a failure go to io; the services' lines ("listening on
// PORT", the trace) to standard output, where the programs that start the
// server read them, and the password files named "-" are read from standard
// input. Returns 0 after the request to end, 1 when a service cannot
// start, 2 on bad options.
int RunRefServer(const std::vector<std::string>& args, cn::tool::Streams io);

}  // namespace cn::tool::refserver
