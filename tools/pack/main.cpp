// cn-pack: builds, lists and extracts package archives.
#include "tools/pack/pack_cli.h"

int main(int argc, char** argv) { return pack::RunPack(cn::tool::Args(argc, argv), cn::tool::StandardStreams()); }
