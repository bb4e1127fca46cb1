#pragma once
// The cn-demo command line.
#include <string>
#include <vector>

#include "cn/proxycfg.h"

namespace demo {

struct Options {
  std::string toolsDir;   // folder with protoc/, pack/, refserver/, bridge-end/ (default: beside cn-demo's folder)
  std::string proxyUrl;   // as given, for the transcript (password masked)
  proxycfg proxy{};       // type 0 unless --proxy was given
  bool keep = false;      // keep the working folder
  bool noBridge = false;  // skip the bridge step
  std::string pcapPath;   // absolute; the server's capture of both services, when given
  bool help = false;
};

// The --help text.
const char* HelpText();

// Parses args (without the program name). False with a one-line reason.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error);

}  // namespace demo
