// The peers' set-up on Linux: direct system calls (see peer_host.h), and the
// echo server at a chosen address of proxy_peers.h.
#include "tests/support/peer_host.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/proxy_peers.h"

namespace testsupport {

int RunCommand(const std::string& command) {
  // system gives a wait status, not an exit code: a command that exits with 1 typically arrives as
  // 256, and WEXITSTATUS turns it back into 1.
  int status = system(command.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

bool SetFileMode(const std::string& path, unsigned mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool GiveToUser(const std::string& path, const std::string& user) {
  passwd* pw = getpwnam(user.c_str());
  // A null pw ends the expression as true before chown could read through it.
  return !pw || chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

bool RunningAsRoot() { return geteuid() == 0; }

EchoAt::EchoAt(const std::string& ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(ip.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  thread_ = new std::thread([fd] {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::thread(EchoConnection, c).detach();
    }
  });
}

EchoAt::~EchoAt() {
  if (listenFd_ < 0) return;
  shutdown(listenFd_, SHUT_RDWR);
  close(listenFd_);
  std::thread* t = static_cast<std::thread*>(thread_);
  t->join();
  delete t;
}

}  // namespace testsupport
