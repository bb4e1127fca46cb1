// The Windows side of test_os.h. The statuses are those of the Windows side
// of Process: exit code << 8, or the signal number for a child that was
// stopped as if by a signal (TerminateProcess with 128 + signal).
#include "tests/support/test_os.h"

#include <direct.h>
#include <stdlib.h>
#include <windows.h>

namespace testsupport {

// A folder has no mode bits to give here.
bool MakeDir(const std::string& path) { return _mkdir(path.c_str()) == 0; }

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

std::string CurrentDir() {
  char cwd[4096];
  return _getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

bool ChangeDir(const std::string& path) { return _chdir(path.c_str()) == 0; }

bool SetEnv(const std::string& name, const std::string& value, bool overwrite) {
  if (!overwrite && getenv(name.c_str())) return true;
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

// An empty value removes the variable.
bool UnsetEnv(const std::string& name) { return _putenv_s(name.c_str(), "") == 0; }

bool ExitedByItself(int status) { return status != -1 && (status & 0x7f) == 0; }

int ExitCode(int status) { return ExitedByItself(status) ? (status >> 8) & 0xff : -1; }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

// A process that can no longer be opened has ended.
bool ProcessEnded(long pid) {
  if (pid <= 0) return true;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  bool ended = !h || WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  if (h) CloseHandle(h);
  return ended;
}

}  // namespace testsupport
