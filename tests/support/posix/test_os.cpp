// The POSIX side of test_os.h: the system's own calls.
#include "tests/support/test_os.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

static_assert(kSignalKill == SIGKILL && kSignalTerminate == SIGTERM, "the POSIX signal numbers");

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string CurrentDir() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

bool ChangeDir(const std::string& path) { return chdir(path.c_str()) == 0; }

bool SetEnv(const std::string& name, const std::string& value, bool overwrite) {
  return setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) == 0;
}

bool UnsetEnv(const std::string& name) { return unsetenv(name.c_str()) == 0; }

bool ExitedByItself(int status) { return status != -1 && WIFEXITED(status); }

int ExitCode(int status) { return ExitedByItself(status) ? WEXITSTATUS(status) : -1; }

long ProcessId() { return static_cast<long>(getpid()); }

bool ProcessEnded(long pid) {
  if (pid <= 0) return true;
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

}  // namespace testsupport
