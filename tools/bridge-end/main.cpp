// cn-bridge-end: the other end of the shared-memory bridge, to inspect and
// inject packages from a second process.
#include <string>

#include "tools/bridge-end/end_loop.h"
#include "tools/bridge-end/end_options.h"
#include "tools/common/cli.h"
#include "tools/common/module_log.h"

int main(int argc, char** argv) {
  cn::tool::LogToStandardError(false);
  CLI::App app{"", "cn-bridge-end"};
  bridgeend::Options options;
  bridgeend::BuildCommand(app, &options);
  return cn::tool::Run(app, cn::tool::Args(argc, argv), cn::tool::StandardStreams(), [&] {
    std::string error;
    if (!bridgeend::FinishOptions(&options, &error)) throw cn::tool::UsageError(error);
    cn::tool::LogToStandardError(options.verbose);
    return bridgeend::Run(options);
  });
}
