// cn-relay: a bad network on purpose between the client and a server on
// loopback: delays, slowness, slices, stalls, resets and package faults,
// repeatable by seed.
#include "tools/relay/relay_cli.h"

int main(int argc, char** argv) { return cn::tool::Main(argc, argv, cn::tool::relay::RunRelay); }
