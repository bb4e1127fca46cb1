#include "tools/demo/options.h"

#include "tools/demo/proxy_url.h"

namespace demo {

const char* HelpText() {
  return "usage: cn-demo [options]\n"
         "Runs one whole session of the module on loopback and tells what happens at each\n"
         "step: compiles the sample schema (cn-protoc), packs the description into a\n"
         "package archive (cn-pack) listed in data\\package.cfg, starts the reference\n"
         "server (cn-refserver, game and account service), logs in with CLoginSocket,\n"
         "connects a CNetwork that reads its description out of the package, receives\n"
         "the game key, exchanges encrypted typed messages both ways (shown as JSON),\n"
         "shows the ping delay and the statistics, passes packages through the bridge\n"
         "to cn-bridge-end in a second process, and shuts everything down.\n"
         "Ends with \"demo: success\" (exit 0) or \"demo: FAILED at <step>: <reason>\" (exit 1).\n"
         "\n"
         "options:\n"
         "  --proxy URL       reach both services through a proxy on loopback:\n"
         "                      socks4://127.0.0.1:PORT\n"
         "                      socks5://[USER:PASSWORD@]127.0.0.1:PORT\n"
         "                      http://[[DOMAIN\\]USER:PASSWORD@]127.0.0.1:PORT  (Basic or NTLM)\n"
         "                    (%XX escapes allowed in the user, password and domain)\n"
         "  --tools-dir DIR   where the other tools' build folders are (default: the\n"
         "                    folder above cn-demo's own, i.e. <build>/tools)\n"
         "  --schema FILE     the schema to compile (default: examples/game.xml)\n"
         "  --no-bridge       leave out the bridge step\n"
         "  --keep            keep the temporary working folder and say where it is\n"
         "  --help            this text\n"
         "\n"
         "example:\n"
         "  ./run.sh demo --proxy socks5://demo:secret@127.0.0.1:1080\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *dst = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (a == "--keep") {
      out->keep = true;
    } else if (a == "--no-bridge") {
      out->noBridge = true;
    } else if (a == "--tools-dir") {
      if (!value(&out->toolsDir)) return false;
    } else if (a == "--schema") {
      if (!value(&out->schema)) return false;
    } else if (a == "--proxy") {
      std::string url;
      if (!value(&url)) return false;
      std::string why;
      if (!ParseProxyUrl(url, &out->proxy, &why)) {
        *error = "--proxy " + MaskProxyUrl(url) + ": " + why;
        return false;
      }
      out->proxyUrl = MaskProxyUrl(url);
    } else {
      *error = "unknown option " + a + " (see --help)";
      return false;
    }
  }
  return true;
}

}  // namespace demo
