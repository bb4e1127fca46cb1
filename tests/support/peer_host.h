#pragma once
// The build machine's side of the peers' set-up: its shell, file modes and
// owners, as the Linux peers (proxies that drop privileges, user accounts)
// need them. On Linux these are direct calls; the Windows test programs
// (run under Wine) reach the same machine through its shell.
#include <string>

namespace testsupport {

// Runs a command of the build machine's shell and waits for it; its exit
// status (0 on success), -1 when it could not be run. (Declared for the
// peers in proxy_peers.h as well.)
int RunCommand(const std::string& command);
// chmod of a file or directory of the build machine; false on failure.
bool SetFileMode(const std::string& path, unsigned mode);
// Gives a directory to a system user and its group. True when done, or when
// there is no such user (nothing needs it then).
bool GiveToUser(const std::string& path, const std::string& user);
// Whether the tests run as root on the build machine.
bool RunningAsRoot();

}  // namespace testsupport
