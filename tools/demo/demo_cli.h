#pragma once
// The cn-demo command line.
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace cn::tool::demo {

// Runs one demo (args without the program name): the transcript goes to
// io.out, the reasons for bad options to io.err. Returns 0 when every step
// worked, 1 otherwise, 2 on bad usage.
int RunDemo(const std::vector<std::string>& args, cn::tool::Streams io);

}  // namespace cn::tool::demo
