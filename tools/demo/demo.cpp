// The demo session from start to end: the working folder, the steps in
// order, the clean-up that runs whatever happened, and the module's log
// lines of this run.
#include "tools/demo/demo.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <system_error>

#include "cn/bridge.h"
#include "cn/network.h"
#include "kernel.h"
#include "platform/platform.h"
#include "tools/demo/session.h"

namespace fs = std::filesystem;

namespace cn::tool::demo {

namespace {

// The module's log lines of this run, as the module hands them over. The
// sink runs on whichever thread logged, under the log lock; it takes only
// its own short lock, which nothing that logs ever holds.
struct LogLines {
  std::mutex lock;
  std::vector<std::string> lines;
  bool toStderr = false;

  static void Sink(const char* line, void* user) {
    LogLines* self = static_cast<LogLines*>(user);
    if (self->toStderr) std::fputs(line, stderr);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::lock_guard<std::mutex> hold(self->lock);
    self->lines.push_back(text);
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
};

// Routes the module's log to a LogLines and a file for as long as it lives,
// whatever way the run ends.
struct LogRoute {
  LogRoute(LogLines* to, const std::string& path, bool* fileOpen) {
    SetClientLogSink(&LogLines::Sink, to);
    *fileOpen = SetClientLogFile(path.c_str());
  }
  ~LogRoute() {
    SetClientLogFile(nullptr);
    SetClientLogSink(nullptr, nullptr);
  }
  LogRoute(const LogRoute&) = delete;
  LogRoute& operator=(const LogRoute&) = delete;
};

std::string OwnPath() {
  char exe[4096];
  return cn::platform::ExecutablePath(exe, sizeof exe) == 0 ? std::string() : std::string(exe);
}

std::string DefaultToolsDir() {
  const std::string exe = OwnPath();
  return exe.empty() ? "tools" : fs::path(exe).parent_path().parent_path().string();
}

// The kit's layout, when the build tree's (<build>/tools/protoc/cn-protoc)
// is not there: the other tools beside the demo in bin/, the example schema
// and package list in share/ClientNetwork/examples. True when it is taken.
// The folders are cut from the program's path as its bytes stand, so every
// path made from them is read as the other paths of the demo are.
bool TakeKitLayout(Session& s) {
  const std::string exe = OwnPath();
  const size_t binEnd = exe.find_last_of("/\\");
  if (binEnd == std::string::npos || binEnd == 0) return false;
  const std::string bin = exe.substr(0, binEnd);
  const size_t kitEnd = bin.find_last_of("/\\");
  if (kitEnd == std::string::npos) return false;
  const std::string share = bin.substr(0, kitEnd) + "/share/ClientNetwork";
  std::error_code ec;
  if (fs::exists(s.Tool("protoc/cn-protoc"), ec)) return false;
  if (!fs::exists(bin + "/cn-protoc" + s.programSuffix, ec) || !fs::exists(share + "/examples/game.xml", ec))
    return false;
  s.toolsDir = bin;
  s.toolsBeside = true;
  s.sourceDir = share;
  return true;
}

// A new folder of this run's own under the system's temporary folder.
bool MakeWorkFolder(std::string* made) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
  uint32_t salt = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!cn::platform::SystemRandom(&salt, sizeof salt)) return false;
    const fs::path p = base / ("cn-demo-" + std::to_string(cn::platform::ProcessId()) + "-" + std::to_string(salt));
    if (fs::create_directory(p, ec) && !ec) {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      *made = p.string();
      return true;
    }
  }
  return false;
}

// Stops whatever still runs after a failed step, and shows what the server
// said last: the reason is often there.
void CleanUpAfterFailure(Session& s) {
  if (s.net) {
    CNetwork::Destroy(s.net);
    s.net = nullptr;
  }
  std::vector<std::string> said = s.server.Lines();
  s.server.Stop(1000);
  if (said.empty()) return;
  s.t.Line("the reference server's last lines:");
  for (size_t i = said.size() > 8 ? said.size() - 8 : 0; i < said.size(); ++i) s.t.Line("  " + said[i]);
}

}  // namespace

int RunSession(const Options& options, std::ostream& out) {
  Transcript t(out);
  Session s(options, t);
  s.toolsDir = options.toolsDir.empty() ? DefaultToolsDir() : options.toolsDir;
  // Made whole before the demo moves to its working folder: on Windows a
  // path from the root ("/src/...") belongs to the current drive.
  std::error_code whole;
  s.sourceDir = fs::absolute(CN_DEMO_SOURCE_DIR, whole).string();
  if (whole) s.sourceDir = CN_DEMO_SOURCE_DIR;
  s.programSuffix = fs::path(OwnPath()).extension().string() == ".exe" ? ".exe" : "";

  std::string work;
  out << "ClientNetwork demo: one whole session of the module, on loopback only\n";
  if (options.toolsDir.empty() && TakeKitLayout(s))
    out << "the tools beside the demo in " << s.toolsDir << ", the examples in " << s.sourceDir << "\n";
  bool ready = MakeWorkFolder(&work);
  if (ready) {
    std::error_code cd;
    fs::current_path(work, cd);
    ready = !cd;
  }
  if (!ready) {
    out << "demo: FAILED before step 1: no temporary working folder\n";
    return 1;
  }
  s.workDir = work;
  out << "working folder " << s.workDir << (options.keep ? " (kept)" : " (removed at the end)") << "\n";
  // The module's log goes into the working folder, never beside the
  // program, and every line of it into this transcript.
  const std::string logPath = (fs::path(s.workDir) / "client.log").string();
  LogLines logged;
  logged.toStderr = options.verbose;
  bool fileOpen = false;
  std::unique_ptr<LogRoute> route(new LogRoute(&logged, logPath, &fileOpen));
  if (!fileOpen) out << "the module's log cannot be written to " << logPath << "\n";
  if (options.proxy.type != PROXY_TYPE_DIRECT)
    out << "every connection goes through the proxy " << options.proxyUrl << "\n";
  // Bridges of other programs (or of a second demo) use other names.
  cn::platform::SetSharedNamePrefix(("cn-demo-" + std::to_string(cn::platform::ProcessId()) + "-").c_str());

  bool ok = InitWinSock();
  if (!ok) {
    t.Step("Start the socket library");
    t.Fail("InitWinSock refused");
  }
  ok = ok && CompileSchema(s) && PackDescription(s) && StartServer(s) && LogIn(s) && ConnectGame(s) && Ping(s) &&
       ExchangeMessages(s) && ShowStatistics(s) && (options.noBridge || UseBridge(s));
  if (ok)
    ShutDown(s);
  else
    CleanUpAfterFailure(s);
  UnInitWinSock();

  // The module writes a line to its log for every failure it meets; a clean
  // session writes none.
  route.reset();
  const std::vector<std::string> lines = logged.Taken();
  if (!lines.empty()) {
    t.Line(std::to_string(lines.size()) + " line(s) in the module's log " + logPath + " from this run:");
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i) t.Line("  " + lines[i]);
  } else if (!t.failed()) {
    t.Line("the module's log " + logPath + " got no line: nothing went wrong");
  }

  std::error_code ec;
  fs::current_path(fs::path(s.workDir).root_path(), ec);
  if (!options.keep) fs::remove_all(s.workDir, ec);
  return t.Finish();
}

}  // namespace cn::tool::demo
