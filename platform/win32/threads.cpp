// Threads and process-local locks on Windows: critical sections (recursive by
// nature) and threads started through the C run-time, so that its per-thread
// data is set up and released with the thread.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <process.h>

#include <new>

namespace platform {

CriticalSection::CriticalSection() : impl_(nullptr) {
  CRITICAL_SECTION* cs = new CRITICAL_SECTION;
  InitializeCriticalSection(cs);
  impl_ = cs;
}

CriticalSection::~CriticalSection() {
  CRITICAL_SECTION* cs = static_cast<CRITICAL_SECTION*>(impl_);
  DeleteCriticalSection(cs);
  delete cs;
}

void CriticalSection::Enter() { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }
void CriticalSection::Leave() { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }

namespace {
struct Start {
  ThreadFunc fn;
  void* arg;
};

unsigned __stdcall Trampoline(void* p) {
  Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  s.fn(s.arg);
  return 0;
}
}  // namespace

ThreadHandle ThreadStart(ThreadFunc fn, void* arg, uint32_t* threadId) {
  Start* s = new (std::nothrow) Start{fn, arg};
  if (!s) return nullptr;
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, Trampoline, s, 0, &id);
  if (h == 0) {
    delete s;
    return nullptr;
  }
  if (threadId) *threadId = static_cast<uint32_t>(id);
  return reinterpret_cast<ThreadHandle>(h);
}

bool ThreadWait(ThreadHandle thread, uint32_t timeoutMs) {
  if (!thread) return true;
  HANDLE h = static_cast<HANDLE>(thread);
  // INFINITE is all ones: a time-out of that many milliseconds waits for ever
  // here as it would there.
  if (WaitForSingleObject(h, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
  CloseHandle(h);
  return true;
}

}  // namespace platform
