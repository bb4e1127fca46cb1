// Every test program of the Windows build starts the socket library once for
// the whole run. The game does this with InitWinSock before its first
// connection; many tests drive sockets, the proxies or the login client
// directly and never call it (on other systems there is nothing to start).
#include <winsock2.h>

namespace {
struct SocketLibrary {
  SocketLibrary() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketLibrary() { WSACleanup(); }
};
SocketLibrary g_socketLibrary;
}  // namespace
