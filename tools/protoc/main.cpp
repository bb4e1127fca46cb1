// cn-protoc: the protocol description compiler and inspector.
#include "tools/protoc/protoc_cli.h"

int main(int argc, char** argv) { return cn::tool::Main(argc, argv, cn::tool::protoc::RunProtoc); }
