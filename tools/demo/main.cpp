// cn-demo: one whole session of the module on loopback, told step by step.
// No log beside the program: the run's log goes into its working folder.
#include "tools/demo/demo_cli.h"

int main(int argc, char** argv) { return cn::tool::Main(argc, argv, cn::tool::demo::RunDemo); }
