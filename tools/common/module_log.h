#pragma once
// The module's log in a tool: never a client.log beside the program (a tool
// installed in bin/ must not write there); with verbose, each line on
// standard error.

namespace cn::tool {

// Turns the module's log file off and, when verbose, routes every line of
// the module's log to standard error as it is written.
void RouteModuleLog(bool verbose);

}  // namespace cn::tool
