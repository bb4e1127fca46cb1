// The combined read-and-write readiness wait of the login client's poll step,
// and the local host name.
#include "platform/platform.h"
#include "platform/posix/socket_common.h"

#include <poll.h>
#include <unistd.h>

namespace cn::platform {

int SocketWaitReadWrite(Socket s, long timeoutUs, bool* readable, bool* writable) {
  if (readable) *readable = false;
  if (writable) *writable = false;
  short revents = 0;
  int r = posix::PollSocket(s, POLLIN | POLLOUT, -1, timeoutUs, &revents, nullptr);
  if (r <= 0) return r;
  // An error or hang-up counts as readable: the next receive reports it.
  if (readable) *readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (writable) *writable = (revents & POLLOUT) != 0;
  return 1;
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

}  // namespace cn::platform
