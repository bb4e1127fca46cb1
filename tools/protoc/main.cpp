// cn-protoc: the protocol description compiler and inspector.
#include <iostream>

#include "tools/protoc/protoc_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return protoc::RunProtoc(args, std::cout, std::cerr);
}
