#include "tools/common/cli.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cn/version.h"
#include "platform/platform.h"
#include "tools/common/module_log.h"

namespace cn::tool {

namespace {

// One line, whatever the text: a reason on standard error is always a
// single line.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing newlines are gone by now, so "a\nb\n" becomes "a b" with no space left at the end.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// "cn-protoc compile": the tool and the subcommands chosen so far.
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* sub = &app;;) {
    // Without a filter this returns just the subcommands seen in the parse, so the walk ends at
    // the deepest one chosen.
    const std::vector<CLI::App*> chosen = sub->get_subcommands();
    if (chosen.empty()) break;
    sub = chosen.front();
    path += " " + sub->get_name();
  }
  return path;
}

volatile std::sig_atomic_t g_endRequested = 0;
void OnEndRequest(int) { g_endRequested = 1; }

}  // namespace

Streams StandardStreams() { return Streams{std::cin, std::cout, std::cerr}; }

std::string VersionText(const std::string& tool) { return tool + " " + GetModuleVersion(); }

void Conform(CLI::App& app, const std::string& example) {
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("--version", VersionText(app.get_name()), "show the version and exit");
  app.get_formatter()->label("Usage", "usage");
  app.get_formatter()->column_width(34);
  // The tool's own options (--verbose) may also follow the subcommand.
  app.fallthrough();
  // Options are "-x" and "--name" on every system: on Windows CLI11 would
  // take a path such as "/data/game.xml" for an option "/data".
  app.allow_windows_style_options(false);
  if (!example.empty()) app.footer("example:\n" + example);
}

void ConformWithDescription(CLI::App& app, const std::string& example, const std::string& description) {
  app.option_defaults()->group("options");
  Conform(app, example);
  // The usage line comes first; what the tool does follows the options.
  std::string text = description;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  app.footer(text + "\n\n" + app.get_footer());
}

void WaitForEndRequest() {
  g_endRequested = 0;
  if (!cn::platform::OnEndRequest(OnEndRequest)) throw JobError("cannot watch for a request to end");
  while (!g_endRequested) cn::platform::SleepMs(50);
}

void ConformWithSubcommands(CLI::App& app, const std::string& example, bool* verbose) {
  Conform(app, example);
  app.require_subcommand(1);
  app.add_flag("-v,--verbose", *verbose, "show the module's log lines on standard error");
}

std::vector<std::string> Args(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

int Main(int argc, char** argv, Entry entry) {
  RouteModuleLog(false);
  return entry(Args(argc, argv), StandardStreams());
}

int Run(CLI::App& app, const std::vector<std::string>& args, Streams io, const std::function<int()>& job) {
  const std::string tool = app.get_name();
  // CLI11 would call an unknown command a missing one.
  if (app.get_require_subcommand_min() > 0 && !args.empty() && !args[0].empty() && args[0][0] != '-') {
    bool known = false;
    // The empty filter lists every declared subcommand; the call without one would return none, as
    // nothing has been parsed yet.
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(args[0]);
    if (!known) {
      io.err << tool << ": unknown command '" << args[0] << "' (see " << tool << " --help)\n";
      return kExitUsage;
    }
  }
  // CLI11 takes a vector of arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The help and version exceptions derive from CLI::ParseError, so their handlers must come
  // before the general one or they would end as usage errors.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 passes this on to a chosen subcommand, so "TOOL SUB --help" shows the help of SUB.
    io.out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    io.out << VersionText(tool) << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // CLI11 says "A subcommand is required".
    const bool noCommand = app.get_require_subcommand_min() > 0 && app.get_subcommands().empty() &&
                           dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
    io.err << tool << ": " << (noCommand ? std::string("missing command") : OneLine(e.what())) << " (see "
           << CommandPath(app) << " --help)\n";
    return kExitUsage;
  }
  // UsageError is a std::exception too, so it is caught first to give 2 instead of 1; JobError
  // falls to the general handler.
  try {
    return job();
  } catch (const UsageError& e) {
    io.err << tool << ": " << OneLine(e.what()) << " (see " << CommandPath(app) << " --help)\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    io.err << tool << ": " << OneLine(e.what()) << "\n";
    return kExitFailed;
  }
}

CLI::Option* AddNumberInto(CLI::App* app, const std::string& name, long long lo, long long hi,
                           const std::string& description, std::function<void(long long)> store) {
  CLI::Option* opt = app->add_option(name, description);
  opt->type_name("N");
  // CLI11 puts the option's name in front of the reason.
  opt->check(CLI::Validator(
      [lo, hi, store](std::string& text) {
        long long v = 0;
        std::string problem = DecimalProblem(text, lo, hi, &v);
        // Runs during the parse, as soon as the text passes, so whatever store points to must
        // still exist then. A rejected value leaves the target untouched.
        if (problem.empty()) store(v);
        return problem;
      },
      ""));
  return opt;
}

bool ReadInput(const std::string& path, std::istream& in, std::string* data, std::string* error) {
  if (path == "-") {
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      *error = "standard input cannot be read";
      return false;
    }
    return true;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot be read";
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  return true;
}

bool WriteOutput(const std::string& path, std::ostream& out, const void* data, size_t n, std::string* error) {
  if (path == "-") {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    // Flushing before the test brings out write errors that could otherwise stay hidden in the
    // buffer.
    out.flush();
    if (!out) {
      *error = "standard output cannot be written";
      return false;
    }
    return true;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // A failed open needs no test of its own: it sets the stream's fail state, which stays set
  // through the write and close. The one check after close therefore covers opening, writing and
  // the final flush. On failure an existing file may already be truncated.
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  file.close();
  if (!file) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace cn::tool
