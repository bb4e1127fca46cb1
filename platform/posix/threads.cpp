// Threads and process-local locks on POSIX.
#include "platform/platform.h"
#include "platform/posix/deadline.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>

namespace cn::platform {

namespace {
pthread_mutex_t* Mutex(unsigned char* storage) { return std::launder(reinterpret_cast<pthread_mutex_t*>(storage)); }
// The processor's hint that this is a spin-wait loop.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(pthread_mutex_t) <= kStorageSize && alignof(pthread_mutex_t) <= 8,
                "the storage of CriticalSection holds a pthread mutex");
  pthread_mutex_t* m = new (storage_) pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Mutex(storage_)); }

void CriticalSection::Enter() {
  // Held only for a few copies: a short spin before the system's wait saves
  // a sleep and a wake-up when the other thread is about to leave.
  pthread_mutex_t* m = Mutex(storage_);
  for (int i = 0; i < 100; ++i) {
    if (pthread_mutex_trylock(m) == 0) return;
    SpinPause();
  }
  pthread_mutex_lock(m);
}
void CriticalSection::Leave() { pthread_mutex_unlock(Mutex(storage_)); }

struct ThreadObject {
  pthread_t id;
  ThreadFunc fn;
  void* arg;
};

namespace {
void* Trampoline(void* p) {
  ThreadHandle t = static_cast<ThreadHandle>(p);
  t->fn(t->arg);
  return nullptr;
}
}  // namespace

ThreadHandle ThreadStart(ThreadFunc fn, void* arg, uint32_t* threadId) {
  ThreadHandle t = new (std::nothrow) ThreadObject{pthread_t(), fn, arg};
  if (!t) return nullptr;
  if (pthread_create(&t->id, nullptr, Trampoline, t) != 0) {
    delete t;
    return nullptr;
  }
  if (threadId) *threadId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t));
  return t;
}

bool ThreadWait(ThreadHandle t, uint32_t timeoutMs) {
  if (!t) return true;
  const timespec deadline = posix::DeadlineAfter(CLOCK_REALTIME, timeoutMs);
  if (pthread_timedjoin_np(t->id, nullptr, &deadline) != 0) return false;
  delete t;
  return true;
}

}  // namespace cn::platform
