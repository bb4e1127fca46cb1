// The Windows side of the process helpers, for the test programs of the
// Windows build run under Wine. Windows programs (.exe) are started as
// Windows processes. Any other program is a Linux peer (a proxy, the
// reference server, an HTTP server): Wine starts those as native processes,
// through a small shell script that puts the peer in a process group of its
// own, records its PID and, when it ends, its exit status; the peer is then
// stopped by that PID with the system's kill. Temporary directories are made
// under /tmp, named by their Linux path, so that a path means the same file
// to the test and to a Linux peer (the tests run from the drive that maps
// the Linux root, as CTest starts them).
#include "tests/support/process.h"
#include "tests/support/peer_host.h"
#include "tests/support/proxy_peers.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace testsupport {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool EndsWithExe(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// Single quotes for the shell.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One argument of a Windows command line (the rules of CommandLineToArgvW).
std::string WinQuote(const std::string& s) {
  if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"')
      out.append(slashes * 2 + 1, '\\');
    else
      out.append(slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  char buf[96];
  snprintf(buf, sizeof buf, "%s-%lu-%u-%lu", prefix.c_str(), static_cast<unsigned long>(GetCurrentProcessId()),
           counter++, static_cast<unsigned long>(GetTickCount()));
  return buf;
}

// Starts a command line with no window, standard input from NUL and the
// output to out (or NUL). Returns the process handle (null on failure).
HANDLE Launch(const std::string& commandLine, const std::string& outPath, char* environment, DWORD* pid) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE out = outPath.empty() ? CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                             OPEN_EXISTING, 0, nullptr)
                               : CreateFileA(outPath.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  std::string line = commandLine;
  BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, environment, nullptr, &si, &pi);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!ok) return nullptr;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pid) *pid = pi.dwProcessId;
  // A Linux program started this way has no Windows handle.
  return pi.hProcess ? pi.hProcess : INVALID_HANDLE_VALUE;
}

// Runs a shell script file as a Linux process, without waiting for it.
bool StartShellScript(const std::string& scriptPath) {
  HANDLE h = Launch("/bin/sh " + scriptPath, "", nullptr, nullptr);
  if (!h) return false;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return true;
}

// This process's own PID on Linux (Wine shows the calling process as
// /proc/self); 0 when unknown.
long OwnUnixPid() {
  static const long pid = atol(ReadFile("/proc/self/stat").c_str());
  return pid;
}

// What a started child is, by the Process object that owns it.
struct Child {
  HANDLE handle = nullptr;  // a Windows child
  std::string statusFile;   // a Linux child: written with its exit status
  std::string dir;          // a Linux child's script directory
};
std::mutex g_childLock;
std::map<const Process*, Child> g_children;

// A waitpid-style status from an exit code: code << 8, or the signal number
// for a Linux shell's 128 + signal.
int StatusFromExitCode(int code) { return code > 128 && code < 160 ? code - 128 : code << 8; }

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(full);
      } else {
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

std::string MakeTempDir(const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p = "/tmp/" + UniqueName(prefix);
    if (CreateDirectoryA(p.c_str(), nullptr)) return p;
  }
  return std::string();
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : path_(MakeTempDir(prefix)) {}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

Process::~Process() { Stop(); }

bool Process::Start(const std::vector<std::string>& argv, const std::string& logPath,
                    const std::vector<std::string>& extraEnv) {
  if (argv.empty()) return false;
  Stop();
  Child child;
  if (EndsWithExe(argv[0])) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + WinQuote(a);
    // The environment: this process's, with the extra entries on top.
    std::string env;
    std::vector<std::string> names;
    for (const std::string& e : extraEnv) names.push_back(e.substr(0, e.find('=') + 1));
    if (char* block = GetEnvironmentStringsA()) {
      for (const char* p = block; *p; p += strlen(p) + 1) {
        bool replaced = false;
        for (const std::string& n : names)
          if (_strnicmp(p, n.c_str(), n.size()) == 0) replaced = true;
        if (!replaced) env.append(p).push_back('\0');
      }
      FreeEnvironmentStringsA(block);
    }
    for (const std::string& e : extraEnv) env.append(e).push_back('\0');
    env.push_back('\0');
    DWORD pid = 0;
    child.handle = Launch(line, logPath, &env[0], &pid);
    if (!child.handle) return false;
    if (child.handle == INVALID_HANDLE_VALUE) {
      child.handle = nullptr;  // not a Windows program after all
      return false;
    }
    pid_ = static_cast<long>(pid);
  } else {
    child.dir = MakeTempDir("cn-peer");
    if (child.dir.empty()) return false;
    child.statusFile = child.dir + "/status";
    const std::string pidFile = child.dir + "/pid";
    std::string script = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";
    for (const std::string& e : extraEnv) {
      size_t eq = e.find('=');
      if (eq == std::string::npos) continue;
      script += "export " + e.substr(0, eq) + "=" + ShellQuote(e.substr(eq + 1)) + "\n";
    }
    script += "exec </dev/null >>" + ShellQuote(logPath.empty() ? "/dev/null" : logPath) + " 2>&1\n";
    // setsid: the peer leads a process group of its own (the shell's
    // background child is no group leader, so setsid runs it in place and
    // $! is the peer itself).
    script += "setsid";
    for (const std::string& a : argv) script += " " + ShellQuote(a);
    script += " &\nchild=$!\n";
    script += "echo $child > " + ShellQuote(pidFile + ".new") + "\n";
    script += "mv " + ShellQuote(pidFile + ".new") + " " + ShellQuote(pidFile) + "\n";
    // A watcher, alive until the peer's status is written (or the test has
    // removed the directory), passes the signals that the test asks for (a
    // file "signal" holding the number) to the peer's group, and stops the
    // peer when the test's own process is gone, so that no peer outlives its
    // test.
    const std::string signalFile = child.dir + "/signal";
    script += "owner=" + std::to_string(OwnUnixPid()) + "\n";
    script += "( while [ -d " + ShellQuote(child.dir) + " ] && [ ! -f " + ShellQuote(child.statusFile) + " ]; do\n";
    script += "    if [ -f " + ShellQuote(signalFile) + " ]; then\n";
    script += "      sig=$(cat " + ShellQuote(signalFile) + "); rm -f " + ShellQuote(signalFile) + "\n";
    script += "      kill -$sig -$child 2>/dev/null; kill -$sig $child 2>/dev/null\n";
    script += "    fi\n";
    script += "    if [ $owner -gt 0 ] && ! kill -0 $owner 2>/dev/null; then\n";
    script += "      kill -TERM -$child 2>/dev/null; sleep 1; kill -KILL -$child 2>/dev/null; break\n";
    script += "    fi\n";
    script += "    sleep 0.02\n";
    script += "  done ) &\n";
    script += "wait $child\n";
    script += "echo $? > " + ShellQuote(child.statusFile + ".new") + "\n";
    script += "mv " + ShellQuote(child.statusFile + ".new") + " " + ShellQuote(child.statusFile) + "\n";
    long pid = 0;
    if (WriteFile(child.dir + "/run.sh", script) && StartShellScript(child.dir + "/run.sh")) {
      for (int64_t end = NowMs() + 10000; NowMs() < end; Sleep(2)) {
        pid = atol(ReadFile(pidFile).c_str());
        if (pid > 0) break;
      }
    }
    if (pid <= 0) {
      RemoveTree(child.dir);
      return false;
    }
    pid_ = static_cast<long>(pid);
  }
  std::lock_guard<std::mutex> hold(g_childLock);
  g_children[this] = child;
  return true;
}

namespace {
Child ChildOf(const Process* p) {
  std::lock_guard<std::mutex> hold(g_childLock);
  auto it = g_children.find(p);
  return it == g_children.end() ? Child() : it->second;
}

void ForgetChild(const Process* p) {
  Child c;
  {
    std::lock_guard<std::mutex> hold(g_childLock);
    auto it = g_children.find(p);
    if (it == g_children.end()) return;
    c = it->second;
    g_children.erase(it);
  }
  if (c.handle) CloseHandle(c.handle);
  if (!c.dir.empty()) RemoveTree(c.dir);
}

// The child's waitpid-style status when it has ended, else -1.
int EndedStatus(const Child& c) {
  if (c.handle) {
    if (WaitForSingleObject(c.handle, 0) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(c.handle, &code);
    return StatusFromExitCode(static_cast<int>(code));
  }
  std::string text = ReadFile(c.statusFile);
  if (text.empty()) return -1;
  return StatusFromExitCode(atoi(text.c_str()));
}
}  // namespace

bool Process::Running() {
  if (pid_ <= 0) return false;
  if (EndedStatus(ChildOf(this)) == -1) return true;
  ForgetChild(this);
  pid_ = -1;
  return false;
}

void Process::Signal(int sig) {
  if (pid_ <= 0) return;
  Child c = ChildOf(this);
  if (c.handle) {
    TerminateProcess(c.handle, static_cast<UINT>(128 + sig));  // Windows has no signals
    return;
  }
  // Handed to the peer's watcher (see Start); written whole, then renamed.
  const std::string file = c.dir + "/signal";
  if (WriteFile(file + ".new", std::to_string(sig)))
    MoveFileExA((file + ".new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool Process::Freeze() {
  if (pid_ <= 0) return false;
  Child c = ChildOf(this);
  // The system's own call for what SIGSTOP does; a Linux child (run through
  // its watcher) cannot be halted from here.
  typedef LONG(WINAPI * SuspendFn)(HANDLE);
  static SuspendFn suspend = reinterpret_cast<SuspendFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSuspendProcess")));
  return c.handle && suspend && suspend(c.handle) >= 0;
}

int Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  Child c = ChildOf(this);
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    int status = EndedStatus(c);
    if (status != -1) {
      ForgetChild(this);
      pid_ = -1;
      return status;
    }
    if (NowMs() >= end) return -1;
    if (c.handle)
      WaitForSingleObject(c.handle, static_cast<DWORD>(end - NowMs()));
    else
      Sleep(5);
  }
}

int Process::Stop(int killAfterMs) {
  if (pid_ <= 0) return -1;
  Signal(15);  // SIGTERM
  int status = Wait(killAfterMs);
  if (status == -1 && pid_ > 0) {
    Signal(9);  // SIGKILL
    status = Wait(5000);
    if (status == -1) {
      ForgetChild(this);
      pid_ = -1;
    }
  }
  return status;
}

bool HaveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return FileExists(name);
  // Linux peers are looked up on the usual Linux directories.
  static const char* const kDirs[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  for (const char* dir : kDirs)
    if (FileExists(std::string(dir) + "/" + name)) return true;
  return false;
}

// ---- the build machine's shell (peer_host.h), reached as a Linux peer ----

int RunCommand(const std::string& command) {
  Process shell;
  if (!shell.Start({"/bin/sh", "-c", command})) return -1;
  int status = shell.Wait(120000);
  if (status == -1) {
    shell.Stop(200);
    return -1;
  }
  return (status & 0xFF) ? 128 + (status & 0xFF) : status >> 8;
}

bool SetFileMode(const std::string& path, unsigned mode) {
  char octal[16];
  snprintf(octal, sizeof octal, "%o", mode);
  return RunCommand(std::string("chmod ") + octal + " " + ShellQuote(path)) == 0;
}

bool GiveToUser(const std::string& path, const std::string& user) {
  return RunCommand("if id " + ShellQuote(user) + " >/dev/null 2>&1; then chown " + ShellQuote(user) + ": " +
                    ShellQuote(path) + "; fi") == 0;
}

bool RunningAsRoot() { return RunCommand("test \"$(id -u)\" = 0") == 0; }

}  // namespace testsupport
