#include "tools/bridge-end/bridge_end_cli.h"

#include "tools/bridge-end/end_loop.h"
#include "tools/bridge-end/end_options.h"
#include "tools/common/module_log.h"

namespace cn::tool::bridge_end {

int RunBridgeEnd(const std::vector<std::string>& args, cn::tool::Streams io) {
  CLI::App app{"", "cn-bridge-end"};
  Options options;
  BuildCommand(app, &options);
  return cn::tool::Run(app, args, io, [&] {
    std::string error;
    if (!FinishOptions(&options, &error)) throw cn::tool::UsageError(error);
    cn::tool::RouteModuleLog(options.verbose);
    return Run(options, io);
  });
}

}  // namespace cn::tool::bridge_end
