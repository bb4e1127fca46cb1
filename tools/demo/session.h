#pragma once
// One demo session: what the steps share, and the steps themselves. Each
// step tells the transcript what it does and returns false (after
// Transcript::Fail) when the session cannot go on.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/child_process.h"
#include "tools/demo/options.h"
#include "tools/demo/records.h"
#include "tools/demo/transcript.h"

class CNetwork;

namespace cn::tool::demo {

// The account the demo logs in with, known to the reference server (its
// password is Options::password).
const int kAccount = 20071;

struct Session {
  Session(const Options& o, Transcript& tr) : opt(o), t(tr) {}

  const Options& opt;
  Transcript& t;
  std::string toolsDir;           // <build>/tools
  std::string programSuffix;      // of the demo's own program: "" or ".exe"
  bool toolsBeside = false;       // the kit's layout: the tools in the demo's own folder
  std::string sourceDir;          // the source tree (for examples/)
  std::string workDir;            // the temporary working folder, the current directory
  std::vector<char> description;  // the compiled protocol description
  Records records;                // host records shown as JSON, by that description

  ChildProcess server;         // cn-refserver
  size_t serverLinesSeen = 0;  // server output already looked at
  uint16_t gamePort = 0;
  uint16_t accountPort = 0;
  ChildProcess relays[2];      // cn-relay before the game service and the account service (--through)
  CNetwork* net = nullptr;     // the game connection
  int sentToServer = 0;        // messages the game sent with SendMsg
  int receivedFromServer = 0;  // messages RecvMsg handed out

  // Path of a tool of the build: Tool("protoc/cn-protoc"), with the suffix
  // of the demo's own program (".exe" on Windows).
  // In the kit's layout the tools stand beside the demo: Tool() is then
  // toolsDir/cn-protoc.
  std::string Tool(const std::string& relative) const {
    return toolsDir + "/" + (toolsBeside ? relative.substr(relative.rfind('/') + 1) : relative) + programSuffix;
  }
  // Runs a tool to its end (showing its command line and its output); false
  // after Fail when it could not run or did not exit with 0.
  bool RunTool(const std::vector<std::string>& argv, int timeoutMs = 20000);
  // The command line as shown: tools by name, paths under the source tree
  // relative to it, arguments with spaces quoted (no secret is
  // ever on one: passwords go through a pipe).
  std::string Shown(const std::vector<std::string>& argv) const;
  // Shows the command line (as Shown), over several lines when it is long.
  void Command(const std::vector<std::string>& argv) const;
};

// 1. cn-protoc compiles examples/game.xml into the binary description.
bool CompileSchema(Session& s);
// 2. cn-pack packs it into data/game.pak, named in data/package.cfg; the
// kernel file system finds the description inside.
bool PackDescription(Session& s);
// 3. cn-refserver starts as a second process: game and account service.
bool StartServer(Session& s);
// 4. CLoginSocket logs the account in.
bool LogIn(Session& s);
// 5. CNetwork connects, reading its description out of the package, and
// receives the game key.
bool ConnectGame(Session& s);
// 6. A keep-alive ping measures the delay.
bool Ping(Session& s);
// 7. Typed messages both ways, encrypted with the game key.
bool ExchangeMessages(Session& s);
// 8. The connection's statistics.
bool ShowStatistics(Session& s);
// 9. CDummyNetwork passes packages to and from cn-bridge-end in a second
// process.
bool UseBridge(Session& s);
// 10. Everything is closed and every second process stopped.
bool ShutDown(Session& s);

}  // namespace cn::tool::demo
