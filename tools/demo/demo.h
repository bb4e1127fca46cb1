#pragma once
#include <ostream>

namespace demo {

// Runs the demo, telling out what it does. Returns the exit code.
int RunDemo(std::ostream& out, std::ostream& err);

}  // namespace demo
