// Listening sockets on Windows Sockets. Like every socket of the seam, they
// are never inherited by child processes.
#include "platform/platform.h"
#include "platform/win32/socket_error.h"
#include "platform/win32/win32.h"

#include <cstring>

namespace platform {

namespace {
SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

void NotInherited(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }
}  // namespace

Socket SocketListen(uint32_t ipNetOrder, uint16_t port, int backlog) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    win32::SocketFailure(WSAGetLastError());
    return kInvalidSocket;
  }
  NotInherited(s);
  // No other socket may take over the address while this one listens.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ipNetOrder;
  a.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog) != 0) {
    int err = WSAGetLastError();
    closesocket(s);
    win32::SocketFailure(err);
    return kInvalidSocket;
  }
  return static_cast<Socket>(s);
}

Socket SocketAccept(Socket listening) {
  SOCKET c = accept(Sock(listening), nullptr, nullptr);
  if (c == INVALID_SOCKET) {
    win32::SocketFailure(WSAGetLastError());
    return kInvalidSocket;
  }
  NotInherited(c);
  // A socket accepted from a non-blocking listener is non-blocking too.
  u_long off = 0;
  ioctlsocket(c, FIONBIO, &off);
  return static_cast<Socket>(c);
}

uint16_t SocketLocalPort(Socket s) {
  sockaddr_in a;
  int len = sizeof a;
  if (getsockname(Sock(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    win32::SocketFailure(WSAGetLastError());
    return 0;
  }
  return ntohs(a.sin_port);
}

uint32_t SocketPeerAddress(Socket s) {
  sockaddr_in a;
  int len = sizeof a;
  if (getpeername(Sock(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    win32::SocketFailure(WSAGetLastError());
    return 0;
  }
  return a.sin_addr.s_addr;
}

}  // namespace platform
