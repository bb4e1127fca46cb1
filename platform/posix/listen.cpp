// Listening sockets on BSD sockets.
#include "platform/platform.h"
#include "platform/posix/socket_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
int Fd(Socket s) { return static_cast<int>(s); }
}  // namespace

Socket SocketListen(uint32_t ipNetOrder, uint16_t port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    posix::SocketFailure(errno);
    return kInvalidSocket;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ipNetOrder;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
    int err = errno;
    close(fd);
    posix::SocketFailure(err);
    return kInvalidSocket;
  }
  return static_cast<Socket>(fd);
}

Socket SocketAccept(Socket listening) {
  for (;;) {
    int fd = accept4(Fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return static_cast<Socket>(fd);
    if (errno == EINTR) continue;
    posix::SocketFailure(errno);
    return kInvalidSocket;
  }
}

uint16_t SocketLocalPort(Socket s) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(Fd(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    posix::SocketFailure(errno);
    return 0;
  }
  return ntohs(a.sin_port);
}

uint32_t SocketPeerAddress(Socket s) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getpeername(Fd(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    posix::SocketFailure(errno);
    return 0;
  }
  return a.sin_addr.s_addr;
}

}  // namespace platform
