// cn-bridge-end: the other end of the shared-memory bridge, to inspect and
// inject packages from a second process.
#include <string>

#include "tools/bridge-end/end_loop.h"
#include "tools/bridge-end/end_options.h"
#include "tools/common/cli.h"
#include "tools/common/module_log.h"

int main(int argc, char** argv) {
  cn::tool::RouteModuleLog(false);
  CLI::App app{"", "cn-bridge-end"};
  cn::tool::bridge_end::Options options;
  cn::tool::bridge_end::BuildCommand(app, &options);
  return cn::tool::Run(app, cn::tool::Args(argc, argv), cn::tool::StandardStreams(), [&] {
    std::string error;
    if (!cn::tool::bridge_end::FinishOptions(&options, &error)) throw cn::tool::UsageError(error);
    cn::tool::RouteModuleLog(options.verbose);
    return cn::tool::bridge_end::Run(options);
  });
}
