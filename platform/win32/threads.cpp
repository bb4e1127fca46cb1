// Threads and process-local locks on Windows: critical sections (recursive by
// nature) and threads started through the C run-time, so that its per-thread
// data is set up and released with the thread.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <process.h>

#include <new>

namespace cn::platform {

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) { return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage)); }
}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(CRITICAL_SECTION) <= kStorageSize && alignof(CRITICAL_SECTION) <= 8,
                "the storage of CriticalSection holds a CRITICAL_SECTION");
  // Held only for a few copies: a short spin before the system's wait saves
  // a sleep and a wake-up when the other thread is about to leave.
  InitializeCriticalSectionAndSpinCount(new (storage_) CRITICAL_SECTION, 100);
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(Section(storage_)); }

void CriticalSection::Enter() { EnterCriticalSection(Section(storage_)); }
void CriticalSection::Leave() { LeaveCriticalSection(Section(storage_)); }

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
  // The handle itself is the ThreadHandle: ThreadObject is never defined here.
  return reinterpret_cast<ThreadHandle>(h);
}

bool ThreadWait(ThreadHandle thread, uint32_t timeoutMs) {
  if (!thread) return true;
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  // INFINITE is all ones: a time-out of that many milliseconds waits for ever
  // here as it would there.
  if (WaitForSingleObject(h, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
  CloseHandle(h);
  return true;
}

}  // namespace cn::platform
