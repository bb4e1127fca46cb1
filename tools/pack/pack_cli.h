#pragma once
// The cn-pack command line: create, list and extract package archives.
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace cn::tool::pack {

// Archives with at least this many input bytes report their progress.
const unsigned long long kProgressBytes = 8ull << 20;

// Runs one command (args without the program name). Output goes to io.out,
// progress and one-line reasons for failures to io.err. Returns the exit code:
// 0 on success, 1 on a failure, 2 on bad usage.
int RunPack(const std::vector<std::string>& args, cn::tool::Streams io);

}  // namespace cn::tool::pack
