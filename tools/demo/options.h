#pragma once
// The cn-demo command line.
#include <string>
#include <vector>

#include "cn/proxycfg.h"

namespace demo {

struct Options {
  std::string toolsDir;   // folder with protoc/, pack/, refserver/, bridge-end/ (default: beside cn-demo's folder)
  std::string proxyUrl;   // as given, for the transcript (it carries no password)
  proxycfg proxy{};       // type 0 unless --proxy was given; its password from --proxy-password-file
  std::string password = "open sesame";  // the demo account's password (--password-file)
  bool keep = false;      // keep the working folder
  bool noBridge = false;  // skip the bridge step
  bool help = false;
};

// The --help text.
const char* HelpText();

// Parses args (without the program name), reading the password files they
// name. False with a one-line reason.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error);

}  // namespace demo
