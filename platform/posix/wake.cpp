// The worker's wake-up: an eventfd polled beside the socket, so that a thread
// waiting for data also returns as soon as another thread has work for it.
#include "platform/platform.h"
#include "platform/posix/socket_common.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cn::platform {

struct WakeObject {
  int fd;
  // True from a raise until the waiter has seen it: raises in between write
  // nothing more.
  std::atomic<bool> raised{false};
};

namespace {

// Empties the eventfd and only then takes the raise back, so that a raise
// made meanwhile either finds the flag still set (and its work is seen by the
// waiter's next look) or sets it again and writes again: the flag is never
// left set over an empty eventfd, which would swallow every later raise.
void Consume(Wake w) {
  uint64_t count;
  while (read(w->fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  // Acquire: what the raiser did before its raise is visible from here on.
  w->raised.exchange(false, std::memory_order_acq_rel);
}

}  // namespace

Wake WakeCreate() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  Wake w = new (std::nothrow) WakeObject;
  if (!w) {
    close(fd);
    return nullptr;
  }
  w->fd = fd;
  return w;
}

void WakeDestroy(Wake w) {
  if (!w) return;
  close(w->fd);
  delete w;
}

void WakeRaise(Wake w) {
  if (!w) return;
  if (w->raised.exchange(true, std::memory_order_acq_rel)) return;
  uint64_t one = 1;
  while (write(w->fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int SocketWaitReadableOrWake(Socket s, Wake w, long timeoutUs) {
  if (!w) return SocketWaitReadable(s, timeoutUs);
  short revents = 0, wakeRevents = 0;
  int r = posix::PollSocket(s, POLLIN, w->fd, timeoutUs, &revents, &wakeRevents);
  if (r < 0) return r;
  if (wakeRevents & POLLIN) Consume(w);
  if (r == 0) return 0;
  // An error or hang-up counts as readable: the next receive reports it.
  return (revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int WaitSocketOrWake(Socket s, int want, Wake w, long timeoutUs) {
  const bool onSocket = (want & (kWaitReadable | kWaitWritable)) != 0;
  if (onSocket && s == kInvalidSocket) return posix::SocketFailure(EBADF);
  pollfd p[2];
  nfds_t count = 0;
  int socketAt = -1, wakeAt = -1;
  if (onSocket) {
    short events = 0;
    if (want & kWaitReadable) events |= POLLIN;
    if (want & kWaitWritable) events |= POLLOUT;
    socketAt = static_cast<int>(count);
    p[count++] = {static_cast<int>(s), events, 0};
  }
  if (w) {
    wakeAt = static_cast<int>(count);
    p[count++] = {w->fd, POLLIN, 0};
  }
  const int ms = timeoutUs < 0 ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  int r;
  while ((r = poll(p, count, ms)) < 0 && errno == EINTR) {
  }
  if (r < 0) return posix::SocketFailure(errno);
  if (r == 0) return 0;
  int got = 0;
  if (socketAt >= 0) {
    const short rev = p[socketAt].revents;
    if (rev & POLLNVAL) return posix::SocketFailure(EBADF);
    // An error or hang-up counts as ready: the next call on s reports it.
    if ((want & kWaitReadable) && (rev & (POLLIN | POLLHUP | POLLERR))) got |= kWaitReadable;
    if ((want & kWaitWritable) && (rev & (POLLOUT | POLLHUP | POLLERR))) got |= kWaitWritable;
  }
  if (wakeAt >= 0 && (p[wakeAt].revents & POLLIN)) {
    Consume(w);
    got |= kWaitWoken;
  }
  return got;
}

}  // namespace cn::platform
