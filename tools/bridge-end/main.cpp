// cn-bridge-end: the other end of the shared-memory bridge, to inspect and
// inject packages from a second process.
#include "tools/bridge-end/bridge_end_cli.h"

int main(int argc, char** argv) { return cn::tool::Main(argc, argv, cn::tool::bridge_end::RunBridgeEnd); }
