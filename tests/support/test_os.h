#pragma once
// What the tests ask of the system beyond the module's platform seam:
// folders, the current directory, the environment, and how a child process
// ended. The tests call these instead of the system's own calls, so that one
// test source serves every system: folders and files through std::filesystem
// (test_os.cpp), the rest with a side per system in tests/support/posix/ or
// tests/support/win32/. (Child processes themselves are in process.h,
// loopback sockets in loopback_socket.h.)
#include <cstdint>
#include <string>

namespace testsupport {

// Makes one folder (its parent must exist). False on failure, or when it
// exists.
bool MakeDir(const std::string& path);

// Whether a file or folder exists; the size of a file in bytes (-1 when
// there is none).
bool PathExists(const std::string& path);
long long FileSize(const std::string& path);

// The current directory ("" when it cannot be read), and a change of it.
std::string CurrentDir();
bool ChangeDir(const std::string& path);

// Sets an environment variable of this process, keeping one that is set
// already unless overwrite; and removes one. False on failure.
bool SetEnv(const std::string& name, const std::string& value, bool overwrite = true);
bool UnsetEnv(const std::string& name);

// The signals that Process::Signal sends, by their POSIX numbers (the Windows
// side of Process takes the same numbers).
enum : int { kSignalKill = 9, kSignalTerminate = 15 };

// How a child ended, from the status that Process::Wait or Process::Stop
// gives (-1: it had not ended): whether it exited by itself, and with which
// exit code (-1 when it did not exit by itself).
bool ExitedByItself(int status);
int ExitCode(int status);

// This process's id, as names that must differ between test processes use it.
long ProcessId();

// Raises this process's limit on open files (sockets included) to at least
// n when the system lets it; the limit in force afterwards (Windows has no
// such limit: n).
long RaiseOpenFileLimit(long n);
// Whether a readiness handle (a pollable descriptor on POSIX, a waitable
// handle on Windows) is signalled within timeoutMs, waited on as a game's
// own loop would.
bool HandleReady(intptr_t handle, int timeoutMs);

// The resident memory of this process in bytes (-1 when it cannot be read).
long long ResidentBytes();

// Whether the process pid has ended, without reaping it (so that the status
// of a child is still there for Process::Wait). True for pid <= 0.
bool ProcessEnded(long pid);

}  // namespace testsupport
