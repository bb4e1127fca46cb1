// The checks of a child's start, the same on every system; the port starts
// it (port::StartChild).
#include <cstdio>
#include <string>

#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

Child ChildStart(const char* const* argv, size_t argc, const char* input, size_t inputSize, char* error,
                 size_t errorSize) {
  if (error && errorSize > 0) error[0] = '\0';
  std::string why;
  if (!argv || argc == 0 || !argv[0])
    why = "nothing to start";
  else if (!PathExists(argv[0]))
    why = std::string(argv[0]) + " is not there (was it built?)";
  else if (inputSize > 4096 || (inputSize > 0 && !input))
    why = std::string("no pipe for the standard input of ") + argv[0];
  if (!why.empty()) {
    if (error && errorSize > 0) std::snprintf(error, errorSize, "%s", why.c_str());
    return nullptr;
  }
  return port::StartChild(argv, argc, input, inputSize, error, errorSize);
}

}  // namespace cn::platform
