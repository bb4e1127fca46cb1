// cn-pack: builds, lists and extracts package archives.
#include <iostream>

#include "tools/pack/pack_cli.h"

int main(int argc, char** argv) {
  return pack::RunPack(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
