// cn-demo: one whole session of the module on loopback, told step by step.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/demo/demo.h"
#include "tools/demo/options.h"

int main(int argc, char** argv) {
  demo::Options options;
  std::string error;
  if (!demo::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::cerr << "cn-demo: " << error << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << demo::HelpText();
    return 0;
  }
  try {
    return demo::RunDemo(options, std::cout);
  } catch (const std::exception& e) {
    std::cout << "demo: FAILED: " << e.what() << "\n";
    return 1;
  }
}
