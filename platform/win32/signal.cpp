// The readiness signal on Windows: a manual-reset event, signalled while the
// signal is set, for WaitForSingleObject, WaitForMultipleObjects and the
// event loops built on them.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace cn::platform {

struct SignalObject {
  HANDLE event = nullptr;
  // Whether the event is signalled; changed only under the lock, so that a
  // set and a clear from two threads never leave the two apart.
  std::atomic<bool> set{false};
  CriticalSection lock;
};

Signal SignalCreate() {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!e) return nullptr;
  Signal s = new (std::nothrow) SignalObject;
  if (!s) {
    CloseHandle(e);
    return nullptr;
  }
  s->event = e;
  return s;
}

void SignalDestroy(Signal s) {
  if (!s) return;
  CloseHandle(s->event);
  delete s;
}

void SignalSet(Signal s) {
  if (!s || s->set.load(std::memory_order_acquire)) return;
  ScopedLock hold(s->lock);
  if (s->set.load(std::memory_order_relaxed)) return;
  SetEvent(s->event);
  s->set.store(true, std::memory_order_release);
}

void SignalClear(Signal s) {
  if (!s || !s->set.load(std::memory_order_acquire)) return;
  ScopedLock hold(s->lock);
  if (!s->set.load(std::memory_order_relaxed)) return;
  ResetEvent(s->event);
  s->set.store(false, std::memory_order_release);
}

bool SignalIsSet(Signal s) { return s && s->set.load(std::memory_order_acquire); }

intptr_t SignalHandle(Signal s) { return s ? reinterpret_cast<intptr_t>(s->event) : -1; }

}  // namespace cn::platform
