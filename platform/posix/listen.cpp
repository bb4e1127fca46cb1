// Listening sockets and socket addresses on BSD sockets.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/posix/socket_common.h"

#include <cerrno>
#include <vector>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cn::platform {

namespace {
// Opens listening sockets, accepts connections and reads the address at either end of a socket. A
// failed bind, listen, accept or name query hands its errno to SocketFailure before the caller
// gets the failure value.
int Fd(Socket s) { return static_cast<int>(s); }
}  // namespace

bool port::SocketEndpoint(Socket s, bool peer, uint32_t* ipNetOrder, uint16_t* portNetOrder) {
  sockaddr_in in;
  socklen_t len = sizeof in;
  sockaddr* a = reinterpret_cast<sockaddr*>(&in);
  if ((peer ? getpeername(Fd(s), a, &len) : getsockname(Fd(s), a, &len)) != 0) {
    posix::SocketFailure(errno);
    return false;
  }
  *ipNetOrder = in.sin_addr.s_addr;
  *portNetOrder = in.sin_port;
  return true;
}

Socket SocketListen(uint32_t ipNetOrder, uint16_t port, int backlog) {
  Socket s = SocketTcp();
  if (s == kInvalidSocket) return kInvalidSocket;
  int one = 1;
  setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = posix::SocketAddress(ipNetOrder, port);
  if (bind(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(Fd(s), backlog < 0 ? SOMAXCONN : backlog) != 0) {
    int err = errno;
    close(Fd(s));
    posix::SocketFailure(err);
    return kInvalidSocket;
  }
  return s;
}

Socket SocketAccept(Socket listening) {
  for (;;) {
    // Setting close-on-exec within the accept leaves no gap in which another thread's fork and
    // exec could inherit the descriptor.
    int fd = accept4(Fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return static_cast<Socket>(fd);
    if (errno == EINTR) continue;
    posix::SocketFailure(errno);
    return kInvalidSocket;
  }
}

int SocketsWaitReadable(const Socket* sockets, size_t count, bool* readable, long timeoutUs) {
  if (count == 0) return 0;
  if (!sockets || !readable) return kSocketError;
  // One list per thread, grown to the largest wait and kept.
  thread_local std::vector<pollfd> fds;
  fds.resize(count);
  for (size_t i = 0; i < count; ++i) fds[i] = {Fd(sockets[i]), POLLIN, 0};
  const int ms = timeoutUs < 0 ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  int ready;
  do {
    ready = poll(fds.data(), fds.size(), ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    posix::SocketFailure(errno);
    return kSocketError;
  }
  for (size_t i = 0; i < count; ++i) readable[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return ready;
}

}  // namespace cn::platform
