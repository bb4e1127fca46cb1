#pragma once
// The cn-demo command line.
#include <string>
#include <vector>

#include "cn/proxycfg.h"

namespace CLI {
class App;
}

namespace cn::tool::demo {

struct Options {
  std::string toolsDir;  // folder with protoc/, pack/, refserver/, bridge-end/ (default: beside cn-demo's folder)
  std::string proxyUrl;  // as given, for the transcript (it carries no password)
  proxycfg proxy{};      // type 0 unless --proxy was given; its password from --proxy-password-file
  // The demo account's password (--password-file). Wiped by the login step
  // once the request is made, through the const options the steps share.
  mutable std::string password = "open sesame";
  std::string passwordFile;       // --password-file ("-": standard input)
  std::string proxyPasswordFile;  // --proxy-password-file
  bool keep = false;              // keep the working folder
  bool noBridge = false;          // skip the bridge step
  bool verbose = false;           // the module's log lines on standard error as they come
  std::string pcapPath;           // absolute; the server's capture of both services, when given
  std::string through;            // a cn-relay profile both connections go through (--through)
  std::string throughSchedule;    // absolute; a cn-relay schedule they go through (--through-schedule)
};

// Makes app the cn-demo command: the tools' convention (help, version,
// example), what the demo does and its options, stored into *out as they are
// parsed (the proxy URL checked).
void BuildCommand(CLI::App& app, Options* out);

// After a clean parse: reads the password files the options name. False
// with a one-line reason.
bool ReadPasswords(Options* out, std::string* error);

}  // namespace cn::tool::demo
