// BSD sockets behind the seam. Sends use MSG_NOSIGNAL so that a send to a
// closed peer is an error result, never a SIGPIPE.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/posix/socket_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cn::platform {

namespace {
// Kept per thread, so a failure on one thread never overwrites another's. A call that succeeds
// leaves the old value in place, so it means something only right after a failure.
thread_local int t_lastError = 0;

int Fd(Socket s) { return static_cast<int>(s); }

// Must directly follow the failed call: any library call in between could change errno.
int Fail() {
  t_lastError = errno;
  return kSocketError;
}

// An error or hang-up counts as ready: the next call reports it.
int WaitFor(Socket s, short events, long timeoutUs) {
  short revents = 0;
  return posix::PollSocket(s, events, -1, timeoutUs, &revents, nullptr);
}
}  // namespace

namespace posix {
int SocketFailure(int err) {
  t_lastError = err;
  return kSocketError;
}

int PollSocket(Socket s, short events, int extraFd, long timeoutUs, short* revents, short* extraRevents) {
  *revents = 0;
  if (extraRevents) *extraRevents = 0;
  // poll() skips a negative descriptor and would only run out its time.
  if (s == kInvalidSocket) return SocketFailure(EBADF);
  pollfd p[2] = {{Fd(s), events, 0}, {extraFd, POLLIN, 0}};
  // Without an extra descriptor only the first entry is polled; the second keeps its zeroed
  // revents, so *extraRevents comes out as 0.
  const nfds_t count = extraFd < 0 ? 1 : 2;
  // Rounds up to whole milliseconds: 1 us becomes 1 ms and 1500 us becomes 2 ms, while 0 stays 0.
  // Rounding down would turn a wait below 1 ms into no wait at all.
  const int ms = timeoutUs < 0 ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  for (;;) {
    int r = poll(p, count, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail();
    // poll() does not fail for a closed descriptor but counts it as ready with POLLNVAL, so it is
    // turned into an error here.
    if (p[0].revents & POLLNVAL) return SocketFailure(EBADF);
    *revents = p[0].revents;
    if (extraRevents) *extraRevents = p[1].revents;
    return r == 0 ? 0 : 1;
  }
}

// The address is stored as it comes, already in network order; the port is in host order and is
// swapped here.
sockaddr_in SocketAddress(uint32_t ipNetOrder, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ipNetOrder;
  a.sin_port = htons(port);
  return a;
}
}  // namespace posix

// There is no socket library to start: every start grants 2.2.
int port::StartSockets(uint16_t, uint16_t* granted) {
  *granted = 0x0202;
  return 0;
}

int SocketCleanup() { return 0; }

Socket SocketTcp() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    t_lastError = errno;
    return kInvalidSocket;
  }
  return static_cast<Socket>(fd);
}

// A failed close is not tried again: Linux has freed the descriptor even after EINTR, and its
// number may already belong to another thread's new file.
int port::CloseSocket(Socket s) { return close(Fd(s)) == 0 ? 0 : Fail(); }

int SocketAbort(Socket s) {
  if (s == kInvalidSocket) return 0;
  // Lingering switched on with a time of zero makes close() drop unsent data and reset the
  // connection instead of ending it in the normal way.
  linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  return close(Fd(s)) == 0 ? 0 : Fail();
}

int SocketShutdown(Socket s, int how) {
  int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return shutdown(Fd(s), h) == 0 ? 0 : Fail();
}

int SocketConnect(Socket s, uint32_t ipNetOrder, uint16_t port) {
  sockaddr_in a = posix::SocketAddress(ipNetOrder, port);
  for (;;) {
    if (connect(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
    if (errno == EINTR) continue;
    return Fail();
  }
}

int SocketConnectStart(Socket s, uint32_t ipNetOrder, uint16_t port) {
  sockaddr_in a = posix::SocketAddress(ipNetOrder, port);
  if (connect(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  // An interrupted connect goes on in the kernel, so it counts as under way (1), just as
  // EINPROGRESS does. The outcome comes from SocketConnectResult once the socket is writable.
  if (errno == EINPROGRESS || errno == EINTR) return 1;
  return Fail();
}

// Returns the error code itself, not kSocketError. Reading SO_ERROR also clears it in the kernel,
// and an attempt still under way gives 0 as well, so ask once, after the wait.
int SocketConnectResult(Socket s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err) t_lastError = err;
  return err;
}

int port::SystemSend(Socket s, const void* data, int len) {
  for (;;) {
    ssize_t n = send(Fd(s), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    // May be less than len; the caller has to send the rest.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return Fail();
  }
}

int SocketRecv(Socket s, void* buf, int len) {
  for (;;) {
    ssize_t n = recv(Fd(s), buf, static_cast<size_t>(len), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return Fail();
  }
}

// The bytes stay queued, so the next SocketRecv returns them again.
int SocketPeek(Socket s, void* buf, int len) {
  for (;;) {
    ssize_t n = recv(Fd(s), buf, static_cast<size_t>(len), MSG_PEEK);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return Fail();
  }
}

int SocketWaitReadable(Socket s, long timeoutUs) { return WaitFor(s, POLLIN, timeoutUs); }
int SocketWaitWritable(Socket s, long timeoutUs) { return WaitFor(s, POLLOUT, timeoutUs); }

int SocketSetNonBlocking(Socket s, bool on) {
  // The present flags are read first so that only O_NONBLOCK changes.
  int flags = fcntl(Fd(s), F_GETFL, 0);
  if (flags < 0) return Fail();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(Fd(s), F_SETFL, flags) == 0 ? 0 : Fail();
}

int SocketSetNoDelay(Socket s, bool on) {
  int v = on ? 1 : 0;
  return setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : Fail();
}

int SocketSetRecvBufferSize(Socket s, int bytes) {
  return setsockopt(Fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : Fail();
}

int SocketLastError() { return t_lastError; }

size_t SocketErrorText(int code, char* out, size_t size) {
  if (!out || size == 0) return 0;
  char buf[256];
  // The GNU strerror_r: the text may be its own static one or buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  const int n = std::snprintf(out, size, "%s", text && *text ? text : "error");
  // snprintf returns the full length even when it cuts the text: 20 characters into a size of 8
  // store 7 and a terminator, and 7 is returned.
  return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// The last two codes come from a non-blocking connect that has not finished yet.
bool SocketErrorIsWouldBlock(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS || code == EALREADY;
}

}  // namespace cn::platform
