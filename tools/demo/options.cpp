#include "tools/demo/options.h"

#include "tools/demo/proxy_url.h"
#include "tools/refserver/secret_file.h"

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
         "                      socks5://[USER@]127.0.0.1:PORT\n"
         "                      http://[[DOMAIN\\]USER@]127.0.0.1:PORT  (Basic or NTLM)\n"
         "                    (%XX escapes allowed in the user and domain)\n"
         "  --proxy-password-file FILE\n"
         "                    the password of the proxy's USER: the file's one line\n"
         "                    (-: read it from standard input)\n"
         "  --password-file FILE\n"
         "                    the demo account's password: the file's one line (-:\n"
         "                    standard input; default \"open sesame\"); the server gets\n"
         "                    it through a pipe, never on its command line\n"
         "  --tools-dir DIR   where the other tools' build folders are (default: the\n"
         "                    folder above cn-demo's own, i.e. <build>/tools)\n"
         "  --no-bridge       leave out the bridge step\n"
         "  --keep            keep the temporary working folder and say where it is\n"
         "  --help            this text\n"
         "\n"
         "examples:\n"
         "  ./run.sh demo\n"
         "  echo secret | ./run.sh demo --proxy socks5://demo@127.0.0.1:1080 --proxy-password-file -\n";
}

namespace {

// The one line of a password file ("-": standard input).
bool ReadPassword(const std::string& option, const std::string& path, std::string* password, std::string* error) {
  std::vector<std::string> lines;
  if (!refserver::ReadSecretLines(path, &lines, error)) {
    *error = option + " " + *error;
    return false;
  }
  const bool one = lines.size() == 1;
  if (one) password->swap(lines[0]);
  for (std::string& line : lines) refserver::WipeString(&line);
  if (!one) *error = option + " " + path + ": expected one line, the password";
  return one;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error) {
  std::string passwordFile, proxyPasswordFile;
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
    } else if (a == "--proxy") {
      std::string url;
      if (!value(&url)) return false;
      std::string why;
      if (ProxyUrlHasPassword(url)) {
        *error = "--proxy " + MaskProxyUrl(url) +
                 ": the password goes in --proxy-password-file FILE (or - for standard input), never on the "
                 "command line";
        return false;
      }
      if (!ParseProxyUrl(url, &out->proxy, &why)) {
        *error = "--proxy " + url + ": " + why;
        return false;
      }
      out->proxyUrl = url;
    } else if (a == "--password-file") {
      if (!value(&passwordFile)) return false;
    } else if (a == "--proxy-password-file") {
      if (!value(&proxyPasswordFile)) return false;
    } else {
      *error = "unknown option " + a + " (see --help)";
      return false;
    }
  }
  if (passwordFile == "-" && proxyPasswordFile == "-") {
    *error = "--password-file and --proxy-password-file cannot both read standard input";
    return false;
  }
  if (!passwordFile.empty() && !ReadPassword("--password-file", passwordFile, &out->password, error)) return false;
  if (!proxyPasswordFile.empty()) {
    std::string password;
    const bool ok = ReadPassword("--proxy-password-file", proxyPasswordFile, &password, error) &&
                    SetProxyPassword(password, &out->proxy, error);
    refserver::WipeString(&password);
    if (!ok) {
      if (error->compare(0, 2, "--") != 0) *error = "--proxy-password-file: " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace demo
