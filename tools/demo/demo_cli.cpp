#include "tools/demo/demo_cli.h"

#include <exception>

#include "tools/demo/demo.h"
#include "tools/demo/options.h"

namespace cn::tool::demo {

int RunDemo(const std::vector<std::string>& args, cn::tool::Streams io) {
  CLI::App app{"", "cn-demo"};
  Options options;
  BuildCommand(app, &options);
  return cn::tool::Run(app, args, io, [&] {
    std::string error;
    if (!ReadPasswords(&options, &error)) throw cn::tool::UsageError(error);
    try {
      return RunSession(options, io.out);
    } catch (const std::exception& e) {
      // The transcript's own last line, on its stream with the rest.
      io.out << "demo: FAILED: " << e.what() << "\n";
      return 1;
    }
  });
}

}  // namespace cn::tool::demo
