// cn-bridge-end: the other end of the shared-memory bridge, to inspect and
// inject packages from a second process.
#include <cstdio>
#include <string>

#include "tools/bridge-end/end_loop.h"
#include "tools/bridge-end/end_options.h"

int main(int argc, char** argv) {
  bridgeend::Options options;
  std::string error;
  if (!bridgeend::ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "cn-bridge-end: %s (see --help)\n", error.c_str());
    return 1;
  }
  if (options.help) {
    fputs(bridgeend::Usage().c_str(), stdout);
    return 0;
  }
  return bridgeend::Run(options);
}
