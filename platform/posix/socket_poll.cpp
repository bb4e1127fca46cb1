// The combined read-and-write readiness wait of the login client's poll step,
// and the local host name.
#include "platform/platform.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform {

int SocketWaitReadWrite(Socket s, long timeoutUs, bool* readable, bool* writable) {
  if (readable) *readable = false;
  if (writable) *writable = false;
  // poll() ignores a negative descriptor and would just time out; a select on
  // no socket fails, and callers rely on that.
  if (s == kInvalidSocket) return kSocketError;
  pollfd p;
  p.fd = static_cast<int>(s);
  p.events = POLLIN | POLLOUT;
  p.revents = 0;
  int ms = timeoutUs < 0 ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & POLLNVAL)) return kSocketError;
    if (r == 0) return 0;
    // An error or hang-up counts as readable: the next receive reports it.
    if (readable) *readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (writable) *writable = (p.revents & POLLOUT) != 0;
    return 1;
  }
}

bool LocalHostName(char* out, size_t size) {
  if (!out || size == 0) return false;
  if (gethostname(out, size) != 0) {
    out[0] = '\0';
    return false;
  }
  out[size - 1] = '\0';
  return true;
}

}  // namespace platform
