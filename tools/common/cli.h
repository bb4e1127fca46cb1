#pragma once
// The command-line convention of every tool, on CLI11:
//   --help on the tool and on each subcommand (usage, options, an example),
//   --version ("cn-protoc 0.1.0", the project's version),
//   exit status 0 on success, 1 when the job failed, 2 on a usage error,
//   one line on standard error that says why ("cn-pack: ..."), nothing on
//   standard output then,
//   '-' for standard input or output wherever a file is read or written,
//   numbers in decimal with a range check that names the option.
// A tool builds its CLI::App, calls Conform() on it before adding its
// subcommands, adds its options (numbers through AddNumber) and hands the
// rest to Run() with the job to run after a clean parse.
//
// Every tool has one entry, int Run<Tool>(args, io) (RunPack, RunProtoc,
// RunBridgeEnd, RunDemo, RunRefServer, RunRelay): one command line without
// the program's name, run on the streams io, returning the exit code. Its
// main() is one line, Main(argc, argv, Run<Tool>); tests run the same entry
// in-process on string streams.
#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/numbers.h"

namespace cn::tool {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// The streams of one run: the program's own, or string streams in tests.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Streams on std::cin, std::cout and std::cerr.
Streams StandardStreams();

// "TOOL VERSION", the text of --version.
std::string VersionText(const std::string& tool);

// Gives app the convention's --help, --version, "usage:" label and example
// footer (example: lines shown after the options; may be empty). Call it
// before adding subcommands: they inherit the help flag.
void Conform(CLI::App& app, const std::string& example);

// Conform() for a tool of one command (cn-bridge-end, cn-demo, cn-refserver,
// cn-relay): its options under "options", and after them what the tool does
// (description; its trailing line ends dropped), a blank line and the
// example.
void ConformWithDescription(CLI::App& app, const std::string& example, const std::string& description);

// Conform() for a tool made of subcommands (cn-protoc, cn-pack): one of them
// is required, and -v/--verbose sets *verbose (the module's log lines on
// standard error, see RouteModuleLog).
void ConformWithSubcommands(CLI::App& app, const std::string& example, bool* verbose);

// A usage error found by the job itself (options that need each other, a
// subcommand's missing input): Run() reports it like a parse error, exit 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failed job with its one-line reason: Run() prints it, exit 1. A job may
// equally print its reason to io.err and return kExitFailed.
struct JobError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses args (without the program name) into app and runs job. Help and
// version go to io.out with status 0; a parse or usage error gives one line
// "TOOL: reason (see TOOL [SUB] --help)" on io.err and 2; a JobError or any
// other exception from the job one line "TOOL: reason" and 1. Otherwise the
// job's own status.
int Run(CLI::App& app, const std::vector<std::string>& args, Streams io, const std::function<int()>& job);

// argv without the program name.
std::vector<std::string> Args(int argc, char** argv);

// Waits until this process is asked to end (SIGTERM or SIGINT; on Windows,
// Ctrl-C, Ctrl-Break or the parent's stop): the end of a server tool's run.
// Throws JobError when the request cannot be watched for.
void WaitForEndRequest();

// A tool's entry (see above).
using Entry = int (*)(const std::vector<std::string>& args, Streams io);

// The whole main() of a tool: no log file beside the program (a tool
// installed in bin/ must not write there, also when it only prints its help;
// the tool's --verbose routes the module's lines to standard error later),
// then entry on argv without the program name and the standard streams.
int Main(int argc, char** argv, Entry entry);

// Adds an option (or, for a name without dashes, a positional) whose value
// is a decimal number from lo to hi, handed to store; a bad value is a usage
// error naming the option: "--port: 70000 is out of range (0 to 65535)".
CLI::Option* AddNumberInto(CLI::App* app, const std::string& name, long long lo, long long hi,
                           const std::string& description, std::function<void(long long)> store);

// AddNumberInto storing into *value, over the range of T unless lo/hi say
// otherwise (T: an integer type of at most 32 bits).
template <class T>
CLI::Option* AddNumber(CLI::App* app, const std::string& name, T* value, const std::string& description,
                       long long lo = static_cast<long long>(std::numeric_limits<T>::min()),
                       long long hi = static_cast<long long>(std::numeric_limits<T>::max())) {
  static_assert(std::numeric_limits<T>::is_integer && sizeof(T) <= 4, "an integer of at most 32 bits");
  return AddNumberInto(app, name, lo, hi, description, [value](long long v) { *value = static_cast<T>(v); });
}

// Reads the whole of path, or of io.in when path is "-". False with
// "PATH: cannot be read" in *error.
bool ReadInput(const std::string& path, std::istream& in, std::string* data, std::string* error);

// Writes n bytes to path (created or truncated), or to out when path is "-".
// False with "PATH: cannot be written" in *error.
bool WriteOutput(const std::string& path, std::ostream& out, const void* data, size_t n, std::string* error);

}  // namespace cn::tool
