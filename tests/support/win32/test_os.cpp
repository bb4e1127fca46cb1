// The Windows side of test_os.h: the environment and how a child ended
// (folders and files are in tests/support/test_os.cpp). The statuses are
// those of the Windows side of Process: exit code << 8, or the signal number
// for a child that was stopped as if by a signal (TerminateProcess with
// 128 + signal).
#include "tests/support/test_os.h"

#include <stdlib.h>
#include <windows.h>
// After windows.h, which it needs; the K32 form lies in kernel32 itself.
#include <psapi.h>

namespace testsupport {

bool SetEnv(const std::string& name, const std::string& value, bool overwrite) {
  if (!overwrite && getenv(name.c_str())) return true;
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

// An empty value removes the variable.
bool UnsetEnv(const std::string& name) { return _putenv_s(name.c_str(), "") == 0; }

bool ExitedByItself(int status) { return status != -1 && (status & 0x7f) == 0; }

int ExitCode(int status) { return ExitedByItself(status) ? (status >> 8) & 0xff : -1; }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

long RaiseOpenFileLimit(long n) { return n; }
bool HandleReady(intptr_t handle, int timeoutMs) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

long long ResidentBytes() {
  PROCESS_MEMORY_COUNTERS c;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return -1;
  return static_cast<long long>(c.WorkingSetSize);
}

// A process that can no longer be opened has ended.
bool ProcessEnded(long pid) {
  if (pid <= 0) return true;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  bool ended = !h || WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  if (h) CloseHandle(h);
  return ended;
}

}  // namespace testsupport
