// Threads and process-local locks on POSIX.
#include "platform/platform.h"
#include "platform/posix/deadline.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>

namespace platform {

// Provides a recursive in-process lock and threads that are started, then joined through a heap
// record. The lock may be entered again by the thread holding it, and needs one Leave for each
// Enter. ThreadStart hands the same record to the new thread and to the caller, and a successful
// ThreadWait frees it.
CriticalSection::CriticalSection() : impl_(nullptr) {
  pthread_mutex_t* m = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  impl_ = m;
}

CriticalSection::~CriticalSection() {
  pthread_mutex_t* m = static_cast<pthread_mutex_t*>(impl_);
  pthread_mutex_destroy(m);
  delete m;
}

void CriticalSection::Enter() { pthread_mutex_lock(static_cast<pthread_mutex_t*>(impl_)); }
void CriticalSection::Leave() { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(impl_)); }

namespace {
struct Thread {
  pthread_t id;
  ThreadFunc fn;
  void* arg;
};

void* Trampoline(void* p) {
  Thread* t = static_cast<Thread*>(p);
  t->fn(t->arg);
  return nullptr;
}
}  // namespace

ThreadHandle ThreadStart(ThreadFunc fn, void* arg, uint32_t* threadId) {
  Thread* t = new (std::nothrow) Thread{pthread_t(), fn, arg};
  if (!t) return nullptr;
  if (pthread_create(&t->id, nullptr, Trampoline, t) != 0) {
    delete t;
    return nullptr;
  }
  if (threadId) *threadId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t));
  return t;
}

bool ThreadWait(ThreadHandle thread, uint32_t timeoutMs) {
  Thread* t = static_cast<Thread*>(thread);
  if (!t) return true;
  // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, so the relative timeout is
  // converted on that clock.
  const timespec deadline = DeadlineAfter(CLOCK_REALTIME, timeoutMs);
  // After false the record is kept and the handle can be waited on again; after true it is gone
  // and must not be reused.
  if (pthread_timedjoin_np(t->id, nullptr, &deadline) != 0) return false;
  delete t;
  return true;
}

}  // namespace platform
