// The readiness signal on POSIX: an eventfd that holds one count while the
// signal is set, so that poll, select, epoll and any event loop built on
// them see it readable exactly then.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cn::platform {

struct SignalObject {
  int fd = -1;
  // Whether the eventfd holds its count; changed only under the lock, so
  // that a set and a clear from two threads never leave the two apart.
  std::atomic<bool> set{false};
  CriticalSection lock;
};

Signal SignalCreate() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  Signal s = new (std::nothrow) SignalObject;
  if (!s) {
    close(fd);
    return nullptr;
  }
  s->fd = fd;
  return s;
}

void SignalDestroy(Signal s) {
  if (!s) return;
  close(s->fd);
  delete s;
}

void SignalSet(Signal s) {
  if (!s || s->set.load(std::memory_order_acquire)) return;
  ScopedLock hold(s->lock);
  if (s->set.load(std::memory_order_relaxed)) return;
  uint64_t one = 1;
  while (write(s->fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  s->set.store(true, std::memory_order_release);
}

void SignalClear(Signal s) {
  if (!s || !s->set.load(std::memory_order_acquire)) return;
  ScopedLock hold(s->lock);
  if (!s->set.load(std::memory_order_relaxed)) return;
  uint64_t count;
  while (read(s->fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  s->set.store(false, std::memory_order_release);
}

bool SignalIsSet(Signal s) { return s && s->set.load(std::memory_order_acquire); }

intptr_t SignalHandle(Signal s) { return s ? static_cast<intptr_t>(s->fd) : -1; }

}  // namespace cn::platform
