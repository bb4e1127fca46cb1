#include "tools/bridge-end/end_options.h"

#include "tools/common/cli.h"

namespace cn::tool::bridge_end {

namespace {

// Repeats the line formats printed by Send and FormatPackage and the exit statuses of the run, so
// a change there has to be made here too.
const char kDescription[] =
    "Opens the shared-memory bridge at the game-master tool's end, sends the\n"
    "packages given (message id, colon, body as hex digits), then prints every\n"
    "package the game sends, one line each: head fields and body as hex.\n"
    "Lines written: 'ready' once the bridge is open, 'sent id=.. len=..' or\n"
    "'refused id=.. len=..' per package sent, 'recv id=.. len=.. headlen=..\n"
    "checksum=0x.... reserved=.. body=..' per package received.\n"
    "Exit status: 0; 1 when the bridge cannot be opened, a line of standard input\n"
    "is bad or a package was refused (no free slot); 2 on bad options.";

const char kExample[] = "  cn-bridge-end 1028:0000000000000000000102030405060708090a0b0c0d0e0f --count 3\n";

}  // namespace

void BuildCommand(CLI::App& app, Options* out) {
  cn::tool::ConformWithDescription(app, kExample, kDescription);
  AddOptions(app, out);
}

void AddOptions(CLI::App& app, Options* out) {
  app.add_option("--prefix", out->prefix,
                 "put TEXT before the shared object names (to run beside another bridge; both ends need the "
                 "same prefix)")
      ->type_name("TEXT")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return text.size() > 63 ? "longer than 63 characters" : ""; }, ""));
  app.add_flag("--game-end", out->gameEnd, "open the game's end instead (to try a tool without the game)");
  app.add_flag("--stdin", out->readStdin,
               "also send packages read from standard input, one ID:HEX per line ('#' starts a comment); ends at "
               "end of input unless --count or --duration is given");
  app.add_flag_callback(
      "--no-recv", [out] { out->receive = false; }, "leave the far end's packages waiting, unread");
  app.add_flag("--echo", out->echo, "send every received package back with its id and body (waiting for a free slot)");
  app.add_flag("--quiet", out->quiet, "do not print received packages");
  app.add_flag("--verbose", out->verbose, "the module's log lines on standard error");
  cn::tool::AddNumberInto(&app, "--count", 0, 0x7FFFFFFF, "stop after receiving N packages",
                          [out](long long v) { out->count = static_cast<long>(v); });
  cn::tool::AddNumberInto(&app, "--duration", 0, 0x7FFFFFFF, "stop after N milliseconds",
                          [out](long long v) { out->durationMs = static_cast<long>(v); });
  // Checked as they are parsed; ParsePackage fills out->packages after.
  app.add_option("packages", out->packageArgs, "packages to send: ID:HEX (id -32768 to 65535, body as hex digits)")
      ->type_name("ID:HEX")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            PackageText p;
            std::string error;
            return ParsePackage(text, &p, &error) ? "" : error;
          },
          ""));
}

bool FinishOptions(Options* options, std::string* error) {
  if (options->echo && !options->receive) {
    *error = "--echo needs the packages read (drop --no-recv)";
    return false;
  }
  // Keeps a second call on the same Options from listing the packages twice.
  options->packages.clear();
  for (const std::string& text : options->packageArgs) {
    PackageText p;
    if (!ParsePackage(text, &p, error)) return false;
    options->packages.push_back(p);
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* out, std::string* error) {
  CLI::App app{"", "cn-bridge-end"};
  BuildCommand(app, out);
  std::vector<std::string> args = cn::tool::Args(argc, argv);
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help skips FinishOptions, so a true result with help set comes without packages filled in.
    out->help = true;
    return true;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  return FinishOptions(out, error);
}

}  // namespace cn::tool::bridge_end
