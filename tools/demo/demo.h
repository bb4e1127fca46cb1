#pragma once
#include <ostream>

#include "tools/demo/options.h"

namespace cn::tool::demo {

// Runs one whole demo session with the given options, writing the transcript
// to out. Returns the exit code: 0 when every step worked, 1 otherwise.
int RunSession(const Options& options, std::ostream& out);

}  // namespace cn::tool::demo
