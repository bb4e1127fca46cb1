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

namespace platform {

namespace {

struct WakeImpl {
  int fd;
  // True from a raise until the waiter has seen it: raises in between write
  // nothing more.
  std::atomic<bool> raised{false};
};

WakeImpl* Impl(Wake w) { return static_cast<WakeImpl*>(w); }

// Empties the eventfd and only then takes the raise back, so that a raise
// made meanwhile either finds the flag still set (and its work is seen by the
// waiter's next look) or sets it again and writes again: the flag is never
// left set over an empty eventfd, which would swallow every later raise.
void Consume(WakeImpl* w) {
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
  WakeImpl* w = new (std::nothrow) WakeImpl;
  if (!w) {
    close(fd);
    return nullptr;
  }
  w->fd = fd;
  return w;
}

void WakeDestroy(Wake w) {
  if (!w) return;
  close(Impl(w)->fd);
  delete Impl(w);
}

void WakeRaise(Wake w) {
  if (!w) return;
  WakeImpl* impl = Impl(w);
  if (impl->raised.exchange(true, std::memory_order_acq_rel)) return;
  uint64_t one = 1;
  while (write(impl->fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int SocketWaitReadableOrWake(Socket s, Wake w, long timeoutUs) {
  if (!w) return SocketWaitReadable(s, timeoutUs);
  WakeImpl* impl = Impl(w);
  short revents = 0, wakeRevents = 0;
  int r = posix::PollSocket(s, POLLIN, impl->fd, timeoutUs, &revents, &wakeRevents);
  if (r < 0) return r;
  if (wakeRevents & POLLIN) Consume(impl);
  if (r == 0) return 0;
  // An error or hang-up counts as readable: the next receive reports it.
  return (revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

}  // namespace platform
