// Windows Sockets 2 behind the seam. Sockets are never inherited by child
// processes. Errors are kept per thread as the last failed call's code, like
// errno on other systems; WSAGetLastError alone would also be changed by
// calls that succeed.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/socket_common.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstring>

namespace cn::platform {

namespace {
// Successful calls leave the old code standing, so the value means something only right after a
// call has reported failure.
thread_local int t_lastError = 0;

SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

// Has to run straight after the failing Winsock call: another call in between could replace the
// code that WSAGetLastError returns.
int Fail() {
  t_lastError = WSAGetLastError();
  return kSocketError;
}
}  // namespace

int win::SocketFailure(int code) {
  t_lastError = code;
  return kSocketError;
}

int win::SelectSocket(Socket s, int want, SOCKET extra, long timeoutUs, int* got, bool* extraReady) {
  *got = 0;
  // Both outputs are cleared before the first return, so a caller reads "nothing ready" after an
  // error or a time-out too.
  if (extraReady) *extraReady = false;
  const bool onSocket = want != 0;
  if (onSocket && s == kInvalidSocket) return SocketFailure(WSAENOTSOCK);
  // Microseconds are rounded up to Sleep's milliseconds: 1 becomes 1 ms and 1500 becomes 2 ms.
  // Rounded down, a short wait would become Sleep(0) and a polling caller would spin.
  if (!onSocket && extra == INVALID_SOCKET) {
    // Nothing to select on: select() refuses empty sets.
    if (timeoutUs != 0) Sleep(timeoutUs < 0 ? INFINITE : static_cast<DWORD>((timeoutUs + 999) / 1000));
    return 0;
  }
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  if (want & kWantRead) FD_SET(Sock(s), &rd);
  if (want & kWantWrite) FD_SET(Sock(s), &wr);
  // Winsock reports a failed non-blocking connect in the exception set, not as writable. Without
  // this entry a wait for writing would sit out its whole time-out after a refused connect.
  if (onSocket) FD_SET(Sock(s), &ex);
  if (extra != INVALID_SOCKET) FD_SET(extra, &rd);
  timeval tv;
  timeval* ptv = nullptr;
  // A null timeval makes select wait for ever, a zero one makes it poll. 2500000 us is split into
  // 2 s and 500000 us.
  if (timeoutUs >= 0) {
    tv.tv_sec = timeoutUs / 1000000L;
    tv.tv_usec = timeoutUs % 1000000L;
    ptv = &tv;
  }
  // Windows ignores the first argument. select overwrites the sets with the sockets that are
  // ready, so they are built afresh for each call.
  int r = select(0, &rd, &wr, &ex, ptv);
  if (r == SOCKET_ERROR) return Fail();
  if (r == 0) return 0;
  if (onSocket) {
    if (FD_ISSET(Sock(s), &rd) || FD_ISSET(Sock(s), &ex)) *got |= kWantRead;
    if (FD_ISSET(Sock(s), &wr)) *got |= kWantWrite;
  }
  // When extra alone is ready the result is still 1 while *got stays 0; a caller that passes extra
  // has to look at *got before using s.
  if (extraReady) *extraReady = extra != INVALID_SOCKET && FD_ISSET(extra, &rd);
  return 1;
}

SOCKET win::NewSocket() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    Fail();
    return INVALID_SOCKET;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

// Only the port is swapped, as the address arrives in network order already: port 80 (0x0050) is
// stored as the bytes 00 50.
sockaddr_in win::SocketAddress(uint32_t ipNetOrder, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ipNetOrder;
  a.sin_port = htons(port);
  return a;
}

namespace {
// Drops what was found, so 1 can also mean an error on the socket: a wait for writing returns 1
// after a failed connect, and SocketConnectResult tells the two apart.
int WaitFor(Socket s, int want, long timeoutUs) {
  int got = 0;
  return win::SelectSocket(s, want, INVALID_SOCKET, timeoutUs, &got, nullptr);
}
}  // namespace

// WSAStartup returns its error directly; WSAGetLastError cannot be relied on before the library
// has started, hence no Fail() here. *granted is written only on success.
int port::StartSockets(uint16_t requested, uint16_t* granted) {
  WSADATA data;
  int rc = WSAStartup(requested, &data);
  if (rc != 0) {
    t_lastError = rc;
    return rc;
  }
  *granted = data.wVersion;
  return 0;
}

int SocketCleanup() { return WSACleanup() == 0 ? 0 : Fail(); }

Socket SocketTcp() {
  SOCKET s = win::NewSocket();
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<Socket>(s);
}

int port::CloseSocket(Socket s) { return closesocket(Sock(s)) == 0 ? 0 : Fail(); }

// Lingering switched on with a time of zero makes closesocket discard unsent data and reset the
// connection instead of closing it in order. An invalid socket counts as closed already.
int SocketAbort(Socket s) {
  if (s == kInvalidSocket) return 0;
  linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  return closesocket(Sock(s)) == 0 ? 0 : Fail();
}

int SocketShutdown(Socket s, int how) {
  int h = how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH;
  return shutdown(Sock(s), h) == 0 ? 0 : Fail();
}

int SocketConnect(Socket s, uint32_t ipNetOrder, uint16_t port) {
  sockaddr_in a = win::SocketAddress(ipNetOrder, port);
  return connect(Sock(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : Fail();
}

// Returns 0 when connected at once, 1 while the connect is under way, else kSocketError. After a
// 1, wait for writability and then ask SocketConnectResult for the outcome.
int SocketConnectStart(Socket s, uint32_t ipNetOrder, uint16_t port) {
  sockaddr_in a = win::SocketAddress(ipNetOrder, port);
  if (connect(Sock(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  int code = WSAGetLastError();
  // A non-blocking connect under way reports "would block" here.
  if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) return 1;
  t_lastError = code;
  return kSocketError;
}

// Returns the error code itself, not kSocketError; 0 means no error is pending. Reading SO_ERROR
// also resets it in the socket, so a second call does not repeat the answer.
int SocketConnectResult(Socket s) {
  int err = 0;
  int len = sizeof err;
  if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = WSAGetLastError();
  if (err) t_lastError = err;
  return err;
}

// May accept fewer than len bytes on a non-blocking socket; the caller goes on from the count
// returned.
int port::SystemSend(Socket s, const void* data, int len) {
  int n = send(Sock(s), static_cast<const char*>(data), len, 0);
  return n == SOCKET_ERROR ? Fail() : n;
}

// For a non-zero len, 0 means the peer has closed its sending side. An empty non-blocking socket
// gives kSocketError with WSAEWOULDBLOCK instead.
int SocketRecv(Socket s, void* buf, int len) {
  int n = recv(Sock(s), static_cast<char*>(buf), len, 0);
  return n == SOCKET_ERROR ? Fail() : n;
}

// The bytes stay queued, so the next SocketRecv delivers them again.
int SocketPeek(Socket s, void* buf, int len) {
  int n = recv(Sock(s), static_cast<char*>(buf), len, MSG_PEEK);
  return n == SOCKET_ERROR ? Fail() : n;
}

int SocketWaitReadable(Socket s, long timeoutUs) { return WaitFor(s, win::kWantRead, timeoutUs); }
int SocketWaitWritable(Socket s, long timeoutUs) { return WaitFor(s, win::kWantWrite, timeoutUs); }

int SocketSetNonBlocking(Socket s, bool on) {
  u_long v = on ? 1 : 0;
  return ioctlsocket(Sock(s), FIONBIO, &v) == 0 ? 0 : Fail();
}

int SocketSetNoDelay(Socket s, bool on) {
  BOOL v = on ? TRUE : FALSE;
  return setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) == 0 ? 0 : Fail();
}

int SocketSetRecvBufferSize(Socket s, int bytes) {
  return setsockopt(Sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0 ? 0
                                                                                                              : Fail();
}

// A failed connect shows as readable without writable, because SelectSocket files socket errors
// under reading.
int SocketWaitReadWrite(Socket s, long timeoutUs, bool* readable, bool* writable) {
  int got = 0;
  int r = win::SelectSocket(s, win::kWantRead | win::kWantWrite, INVALID_SOCKET, timeoutUs, &got, nullptr);
  if (readable) *readable = (got & win::kWantRead) != 0;
  if (writable) *writable = (got & win::kWantWrite) != 0;
  return r;
}

bool LocalHostName(char* out, size_t size) {
  if (!out || size == 0) return false;
  int cap = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  if (gethostname(out, cap) != 0) {
    Fail();
    out[0] = '\0';
    return false;
  }
  out[size - 1] = '\0';
  return true;
}

int SocketLastError() { return t_lastError; }

namespace {
// The usual socket errors in words, for a system without texts of its own for
// them (Wine has none).
const char* KnownSocketError(int code) {
  switch (code) {
    case WSAEACCES:
      return "Permission denied";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENOTCONN:
      return "Transport endpoint is not connected";
    case WSAENOTSOCK:
      return "Socket operation on non-socket";
    case WSAEWOULDBLOCK:
      return "Resource temporarily unavailable";
    case WSAEINPROGRESS:
      return "Operation now in progress";
    case WSAEMFILE:
      return "Too many open files";
    case WSAENOBUFS:
      return "No buffer space available";
    case WSAEINVAL:
      return "Invalid argument";
    case WSANOTINITIALISED:
      return "The socket library is not started";
    default:
      return nullptr;
  }
}
}  // namespace

// Tries the system's English text, then its text in any language, then the built-in table, and
// last the bare number. Returns the length stored, without the NUL.
size_t SocketErrorText(int code, char* out, size_t size) {
  if (!out || size == 0) return 0;
  char text[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text,
                           nullptr);
  if (n == 0)
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                       text, sizeof text, nullptr);
  // The system's texts end in a full stop and a line break.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
    text[--n] = '\0';
  // A system text that trimming has emptied leaves n at 0 and so falls through to the table as
  // well.
  const char* known = KnownSocketError(code);
  const int w = n > 0   ? std::snprintf(out, size, "%s", text)
                : known ? std::snprintf(out, size, "%s", known)
                        : std::snprintf(out, size, "error %d", code);
  // snprintf returns the length it wanted to write: "Connection refused" (18) into 8 bytes stores
  // 7 characters, and 7 is returned.
  return w < 0 ? 0 : static_cast<size_t>(w) < size ? static_cast<size_t>(w) : size - 1;
}

// WSAEALREADY means an earlier non-blocking connect is still running; like the other two it asks
// for a later retry and does not mean that the connection broke.
bool SocketErrorIsWouldBlock(int code) {
  return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == WSAEALREADY;
}

}  // namespace cn::platform
