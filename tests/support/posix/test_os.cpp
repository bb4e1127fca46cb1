// The POSIX side of test_os.h: the environment and how a child ended, by
// the system's own calls (folders and files are in tests/support/test_os.cpp).
#include "tests/support/test_os.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

static_assert(kSignalKill == SIGKILL && kSignalTerminate == SIGTERM, "the POSIX signal numbers");

bool SetEnv(const std::string& name, const std::string& value, bool overwrite) {
  return setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) == 0;
}

bool UnsetEnv(const std::string& name) { return unsetenv(name.c_str()) == 0; }

bool ExitedByItself(int status) { return status != -1 && WIFEXITED(status); }

int ExitCode(int status) { return ExitedByItself(status) ? WEXITSTATUS(status) : -1; }

long ProcessId() { return static_cast<long>(getpid()); }

long RaiseOpenFileLimit(long n) {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < static_cast<rlim_t>(n)) {
    rlimit want = lim;
    want.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(n), lim.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
  }
  return static_cast<long>(lim.rlim_cur);
}

bool HandleReady(intptr_t handle, int timeoutMs) {
  pollfd p = {static_cast<int>(handle), POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

long long ResidentBytes() {
  // The second field of statm: resident pages.
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long long size = 0, resident = -1;
  const int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2 || resident < 0) return -1;
  return resident * static_cast<long long>(sysconf(_SC_PAGESIZE));
}

bool ProcessEnded(long pid) {
  if (pid <= 0) return true;
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

}  // namespace testsupport
