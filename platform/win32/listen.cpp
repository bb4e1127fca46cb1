// Listening sockets and socket addresses on Windows Sockets. Like every
// socket of the seam, they are never inherited by child processes.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/socket_common.h"
#include "platform/win32/win32.h"

#include <vector>

namespace cn::platform {

namespace {
SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

// Closes s and records err as the failure.
Socket Abandon(SOCKET s, int err) {
  closesocket(s);
  win::SocketFailure(err);
  return kInvalidSocket;
}
}  // namespace

bool port::SocketEndpoint(Socket s, bool peer, uint32_t* ipNetOrder, uint16_t* portNetOrder) {
  sockaddr_in in;
  int len = sizeof in;
  sockaddr* a = reinterpret_cast<sockaddr*>(&in);
  if ((peer ? getpeername(Sock(s), a, &len) : getsockname(Sock(s), a, &len)) != 0) {
    win::SocketFailure(WSAGetLastError());
    return false;
  }
  *ipNetOrder = in.sin_addr.s_addr;
  *portNetOrder = in.sin_port;
  return true;
}

Socket SocketListen(uint32_t ipNetOrder, uint16_t port, int backlog) {
  SOCKET s = win::NewSocket();
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // No other socket may take over the address while this one listens.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a = win::SocketAddress(ipNetOrder, port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog < 0 ? SOMAXCONN : backlog) != 0)
    return Abandon(s, WSAGetLastError());
  return static_cast<Socket>(s);
}

Socket SocketAccept(Socket listening) {
  SOCKET c = accept(Sock(listening), nullptr, nullptr);
  if (c == INVALID_SOCKET) {
    win::SocketFailure(WSAGetLastError());
    return kInvalidSocket;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
  // A socket accepted from a non-blocking listener is non-blocking too; the
  // new socket is promised blocking.
  u_long off = 0;
  if (ioctlsocket(c, FIONBIO, &off) != 0) return Abandon(c, WSAGetLastError());
  return static_cast<Socket>(c);
}

int SocketsWaitReadable(const Socket* sockets, size_t count, bool* readable, long timeoutUs) {
  if (count == 0) return 0;
  if (!sockets || !readable) return kSocketError;
  // One list per thread, grown to the largest wait and kept.
  thread_local std::vector<WSAPOLLFD> fds;
  fds.resize(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = Sock(sockets[i]);
    fds[i].events = POLLRDNORM;
    fds[i].revents = 0;
  }
  const INT ms = timeoutUs < 0 ? -1 : static_cast<INT>((timeoutUs + 999) / 1000);
  const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
  if (ready == SOCKET_ERROR) {
    win::SocketFailure(WSAGetLastError());
    return kSocketError;
  }
  for (size_t i = 0; i < count; ++i) readable[i] = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
  return ready;
}

}  // namespace cn::platform
