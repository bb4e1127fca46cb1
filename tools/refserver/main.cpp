// cn-refserver: the server side of the client's protocols on loopback, for
// the demo, the tests and anyone building on the module. It reports on
// standard output and error; no log file beside the program.
#include "tools/refserver/refserver_cli.h"

int main(int argc, char** argv) { return cn::tool::Main(argc, argv, cn::tool::refserver::RunRefServer); }
