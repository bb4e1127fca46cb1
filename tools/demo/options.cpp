/*
 * Describes the demo's command line and fills an Options from it in two stages. BuildCommand ties
 * the options to fields of *out, with validators that take the proxy URL apart and make the
 * capture and schedule paths absolute while CLI11 parses. ReadPasswords runs after the parse and
 * before the session; it reads the password files and adds the proxy's password to the settings
 * the parse stored. The app keeps pointers into the Options, which must therefore stay in place
 * until parsing is over.
 */
#include "tools/demo/options.h"

#include <filesystem>
#include <system_error>

#include "tools/common/cli.h"
#include "tools/demo/proxy_url.h"
#include "tools/common/secret_file.h"

namespace cn::tool::demo {

namespace {

// Shown by --help after the options. The numbered steps follow the order of the calls in
// RunSession, so a step added or moved there has to be changed here too.
const char kSteps[] =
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
    "The module's log of the run is kept in the working folder.\n"
    "\n"
    "--proxy takes socks4://127.0.0.1:PORT, socks5://[USER@]127.0.0.1:PORT or\n"
    "http://[[DOMAIN\\]USER@]127.0.0.1:PORT (Basic or NTLM); %XX escapes are allowed\n"
    "in the user and domain. Passwords never go on a command line: they come from\n"
    "a file's one line or from standard input (-), and the server gets the\n"
    "account's through a pipe.\n"
    "\n"
    "--through PROFILE (cn-relay --profiles lists them) and --through-schedule FILE\n"
    "put a cn-relay before each service: the session then runs over that bad\n"
    "network, seed 1, and the relays' lines close the transcript.";

const char kExample[] =
    "  ./run.sh demo\n"
    "  echo secret | ./run.sh demo --proxy socks5://demo@127.0.0.1:1080 --proxy-password-file -\n"
    "  ./run.sh demo --through 3g\n";

// The one line of a password file ("-": standard input).
bool ReadPassword(const std::string& option, const std::string& path, std::string* password, std::string* error) {
  std::vector<std::string> lines;
  if (!cn::tool::ReadSecretLines(path, &lines, error)) {
    *error = option + " " + *error;
    return false;
  }
  const bool one = lines.size() == 1;
  // The swap takes the password out of lines before the loop below wipes them. What *password held
  // before lands in lines[0] and is wiped with the rest.
  if (one) password->swap(lines[0]);
  for (std::string& line : lines) cn::tool::WipeString(&line);
  // Reached with two or more lines, since ReadSecretLines itself refuses a file without any.
  // *password is then left as it was.
  if (!one) *error = option + " " + path + ": expected one line, the password";
  return one;
}

// The demo works in a folder of its own: a file named by an option is meant
// from here, so its path is made whole as it is parsed. The reason when it
// cannot be, else "".
std::string MakeAbsolute(std::string* path) {
  // absolute() works from the current folder and does not need the file to exist, which matters
  // for a capture that is still to be written. Given in /home/u, "a.pcap" becomes
  // "/home/u/a.pcap". On an error *path keeps its old text.
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(*path, ec).string();
  if (ec) return *path + ": " + ec.message();
  *path = abs;
  return "";
}

}  // namespace

// Only registers the options; the validators below run later, during the parse, and write through
// the captured out. A validator accepts a value by returning an empty string, and any other text
// becomes the usage error.
void BuildCommand(CLI::App& app, Options* out) {
  cn::tool::ConformWithDescription(app, kExample, kSteps);
  app.add_option("--proxy", "reach both services through a proxy on loopback (see below)")
      ->type_name("URL")
      ->check(CLI::Validator(
          [out](std::string& url) -> std::string {
            // Tested before the URL is stored, because RunSession prints proxyUrl in the
            // transcript and a password in it would show up there.
            if (ProxyUrlHasPassword(url))
              return "the password goes in --proxy-password-file FILE (or - for standard input), never on the "
                     "command line";
            std::string why;
            if (!ParseProxyUrl(url, &out->proxy, &why)) return why;
            // Set only once the URL has parsed, so proxyUrl and the settings in proxy belong
            // together.
            out->proxyUrl = url;
            return "";
          },
          ""));
  // Unlike the capture path, this one and --password-file stay as typed: ReadPasswords opens both
  // before RunSession changes the current folder.
  app.add_option("--proxy-password-file", out->proxyPasswordFile,
                 "the password of the proxy's USER: the file's one line (-: standard input)")
      ->type_name("FILE");
  app.add_option("--password-file", out->passwordFile,
                 "the demo account's password: the file's one line (-: standard input; default \"open sesame\")")
      ->type_name("FILE");
  app.add_option("--tools-dir", out->toolsDir,
                 "where the other tools' build folders are (default: the folder above cn-demo's own)")
      ->type_name("DIR");
  app.add_option("--pcap", out->pcapPath,
                 "have the server write a capture of both services to FILE (read it with the Lua dissector of "
                 "cn-protoc dissector)")
      ->type_name("FILE")
      ->transform(CLI::Validator(
          [](std::string& path) -> std::string {
            // "-" is refused first, since MakeAbsolute would turn it into the path of a file with
            // that name. This has to be a transform and not a check, because CLI11 discards what a
            // check changes in the value.
            return path == "-" ? "the capture goes to a file, not to standard output" : MakeAbsolute(&path);
          },
          ""));
  app.add_option("--through", out->through,
                 "pass both connections through cn-relay with this network profile (cn-relay --profiles lists "
                 "them)")
      ->type_name("PROFILE");
  app.add_option("--through-schedule", out->throughSchedule,
                 "pass both connections through cn-relay with the phases of this schedule (docs/relay.md)")
      ->type_name("FILE")
      ->transform(CLI::Validator([](std::string& path) { return MakeAbsolute(&path); }, ""));
  app.add_flag("--no-bridge", out->noBridge, "leave out the bridge step");
  app.add_flag("--keep", out->keep, "keep the temporary working folder and say where it is");
  app.add_flag("--verbose", out->verbose, "the module's log lines on standard error as they are written");
}

bool ReadPasswords(Options* out, std::string* error) {
  // The first read takes standard input to its end, so nothing would be left for the second
  // password.
  if (out->passwordFile == "-" && out->proxyPasswordFile == "-") {
    *error = "--password-file and --proxy-password-file cannot both read standard input";
    return false;
  }
  // Without the option, password keeps the value it already had in *out.
  if (!out->passwordFile.empty() && !ReadPassword("--password-file", out->passwordFile, &out->password, error))
    return false;
  if (out->proxyPasswordFile.empty()) return true;
  std::string password;
  bool ok = ReadPassword("--proxy-password-file", out->proxyPasswordFile, &password, error);
  // Needs the proxy settings that the --proxy validator filled in, so this must not run before the
  // parse.
  if (ok && !SetProxyPassword(password, &out->proxy, error)) {
    *error = "--proxy-password-file: " + *error;
    ok = false;
  }
  // Reached on success and on failure alike, so this local copy is wiped either way.
  cn::tool::WipeString(&password);
  return ok;
}

}  // namespace cn::tool::demo
