#pragma once
// Command line of cn-bridge-end.
#include <string>
#include <vector>

#include "tools/bridge-end/package_text.h"

namespace bridgeend {

struct Options {
  std::string prefix;          // name prefix of the shared objects (none: the module's names)
  bool gameEnd = false;        // open the game's end instead of the other end
  bool readStdin = false;      // also send packages given on standard input
  bool receive = true;         // read and print what the far end sends
  bool echo = false;           // send every received package back unchanged
  bool quiet = false;          // do not print received packages
  long count = -1;             // stop after this many received packages
  long durationMs = -1;        // stop after this many milliseconds
  std::vector<PackageText> packages;  // sent right after opening, in order
  bool help = false;
};

// Parses argv. False with a one-line reason in *error.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);

// The --help text.
std::string Usage();

}  // namespace bridgeend
