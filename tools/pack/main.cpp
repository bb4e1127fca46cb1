// cn-pack: builds, lists and extracts package archives.
#include "tools/pack/pack_cli.h"

int main(int argc, char** argv) { return cn::tool::Main(argc, argv, cn::tool::pack::RunPack); }
