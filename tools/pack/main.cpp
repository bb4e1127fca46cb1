// cn-pack: builds, lists and extracts package archives.
#include "tools/common/module_log.h"
#include "tools/pack/pack_cli.h"

int main(int argc, char** argv) {
  // No client.log beside the tool, also when it only prints its help or
  // version; -v routes the module's lines to standard error later.
  cn::tool::RouteModuleLog(false);
  return cn::tool::pack::RunPack(cn::tool::Args(argc, argv), cn::tool::StandardStreams());
}
