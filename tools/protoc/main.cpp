// cn-protoc: the protocol description compiler and inspector.
#include "tools/protoc/protoc_cli.h"

int main(int argc, char** argv) {
  return protoc::RunProtoc(cn::tool::Args(argc, argv), cn::tool::StandardStreams());
}
