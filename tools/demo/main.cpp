// cn-demo: one whole session of the module on loopback, told step by step.
#include <iostream>
#include <string>

#include "tools/common/cli.h"
#include "tools/common/module_log.h"
#include "tools/demo/demo.h"
#include "tools/demo/options.h"

int main(int argc, char** argv) {
  // No log beside the program: the run's log goes into its working folder.
  cn::tool::RouteModuleLog(false);
  CLI::App app{"", "cn-demo"};
  cn::tool::demo::Options options;
  cn::tool::demo::BuildCommand(app, &options);
  return cn::tool::Run(app, cn::tool::Args(argc, argv), cn::tool::StandardStreams(), [&] {
    std::string error;
    if (!cn::tool::demo::ReadPasswords(&options, &error)) throw cn::tool::UsageError(error);
    try {
      return cn::tool::demo::RunDemo(options, std::cout);
    } catch (const std::exception& e) {
      // The transcript's own last line, on standard output with the rest.
      std::cout << "demo: FAILED: " << e.what() << "\n";
      return 1;
    }
  });
}
