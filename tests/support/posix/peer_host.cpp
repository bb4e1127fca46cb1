// The peers' set-up on Linux: direct system calls (see peer_host.h).
#include "tests/support/peer_host.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/proxy_peers.h"

namespace testsupport {

int RunCommand(const std::string& command) {
  int status = system(command.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

bool SetFileMode(const std::string& path, unsigned mode) { return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

bool GiveToUser(const std::string& path, const std::string& user) {
  passwd* pw = getpwnam(user.c_str());
  return !pw || chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace testsupport
