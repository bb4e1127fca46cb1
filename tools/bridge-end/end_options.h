#pragma once
// Command line of cn-bridge-end.
#include <string>
#include <vector>

#include "tools/bridge-end/package_text.h"

namespace CLI {
class App;
}

namespace cn::tool::bridge_end {

struct Options {
  std::string prefix;                    // name prefix of the shared objects (none: the module's names)
  bool gameEnd = false;                  // open the game's end instead of the other end
  bool readStdin = false;                // also send packages given on standard input
  bool receive = true;                   // read and print what the far end sends
  bool echo = false;                     // send every received package back unchanged
  bool quiet = false;                    // do not print received packages
  bool verbose = false;                  // the module's log lines on standard error
  long count = -1;                       // stop after this many received packages
  long durationMs = -1;                  // stop after this many milliseconds
  std::vector<std::string> packageArgs;  // the ID:HEX arguments
  std::vector<PackageText> packages;     // sent right after opening, in order
  bool help = false;
};

// Makes app the cn-bridge-end command: its description, the tools'
// convention (help, version, example) and the options, over *out.
void BuildCommand(CLI::App& app, Options* out);

// Adds the options and the ID:HEX arguments to app, each checked as it is
// parsed.
void AddOptions(CLI::App& app, Options* out);

// After a clean parse: checks the options that need each other and reads
// the packages. False with a one-line reason.
bool FinishOptions(Options* options, std::string* error);

// Parses argv as the command does (--help sets out->help). False with a
// one-line reason in *error.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);

}  // namespace cn::tool::bridge_end
