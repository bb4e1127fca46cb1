#include "tools/demo/options.h"

#include <filesystem>
#include <system_error>

#include "tools/demo/proxy_url.h"

namespace demo {

const char* HelpText() {
  return "usage: cn-demo [options]\n"
         "Runs one whole session of the module on loopback and tells what happens at\n"
         "each step:\n"
         "   1. cn-protoc compiles examples/game.xml into the binary description\n"
         "   2. cn-pack packs it into data/game.pak, named in data/package.cfg\n"
         "   3. cn-refserver starts as a second process (game and account service)\n"
         "   4. CLoginSocket logs in with an account number and its password\n"
         "   5. CNetwork connects, loading its description out of the package, and\n"
         "      receives the game key\n"
         "   6. a keep-alive ping gives the round-trip delay\n"
         "   7. typed messages go both ways, encrypted (shown as JSON)\n"
         "   8. the connection's statistics\n"
         "   9. CDummyNetwork passes packages to and from cn-bridge-end, a second\n"
         "      process, through shared memory\n"
         "  10. everything is shut down\n"
         "The last line is \"demo: success: ...\" (exit status 0) or\n"
         "\"demo: FAILED at step N (...): <reason>\" (exit status 1). Bad options: 2.\n"
         "\n"
         "options:\n"
         "  --proxy URL       reach both services through a proxy on loopback:\n"
         "                      socks4://127.0.0.1:PORT\n"
         "                      socks5://[USER:PASSWORD@]127.0.0.1:PORT\n"
         "                      http://[[DOMAIN\\]USER:PASSWORD@]127.0.0.1:PORT  (Basic or NTLM)\n"
         "                    (%XX escapes allowed in the user, password and domain)\n"
         "  --tools-dir DIR   where the other tools' build folders are (default: the\n"
         "                    folder above cn-demo's own, i.e. <build>/tools)\n"
         "  --no-bridge       leave out the bridge step\n"
         "  --pcap FILE       have the server write a capture of both services (open\n"
         "                    it with the dissector of cn-protoc dissector)\n"
         "  --keep            keep the temporary working folder and say where it is\n"
         "  --help            this text\n"
         "\n"
         "examples:\n"
         "  ./run.sh demo\n"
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
    } else if (a == "--pcap") {
      if (!value(&out->pcapPath)) return false;
      // The demo works in a folder of its own; the file is meant here.
      std::error_code ec;
      out->pcapPath = std::filesystem::absolute(out->pcapPath, ec).string();
    } else if (a == "--tools-dir") {
      if (!value(&out->toolsDir)) return false;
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
