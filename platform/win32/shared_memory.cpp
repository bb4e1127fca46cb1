// Named shared memory and named locks on Windows: named mutexes and named file
// mappings backed by the paging file, with the names local to the session.
// The kernel keeps an object while any process has a handle to it and drops
// it with the last one, also when that process died, so "was I first" is the
// "already exists" answer of the create call. A mutex whose holder died is
// reported as abandoned to the next waiter, which takes it over.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace cn::platform {

namespace {

// The exact size of a section object, from the native system service (the
// documented calls give only the size rounded up to whole pages).
typedef LONG(WINAPI* NtQuerySectionFn)(HANDLE, int, PVOID, ULONG, PULONG);
struct SectionBasicInformation {
  PVOID base;
  ULONG attributes;
  LARGE_INTEGER size;
};

bool SectionSize(HANDLE mapping, size_t* size) {
  static NtQuerySectionFn query = reinterpret_cast<NtQuerySectionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySection")));
  if (query) {
    SectionBasicInformation info;
    memset(&info, 0, sizeof info);
    if (query(mapping, 0 /* basic information */, &info, sizeof info, nullptr) >= 0) {
      *size = static_cast<size_t>(info.size.QuadPart);
      return true;
    }
  }
  return false;
}

}  // namespace

struct NamedLockObject {
  HANDLE mutex = nullptr;
};

struct SharedMemoryObject {
  HANDLE mapping = nullptr;
  size_t size = 0;
};

// A backslash would name a kernel namespace.
const char port::kSharedNameSeparator = '\\';

// Creating or opening a named object never waits here, so timeoutMs has
// nothing to bound.
NamedLock NamedLockCreate(const char* name, bool initialOwner, bool* existed, int /*timeoutMs*/) {
  char full[MAX_PATH];
  if (!port::SharedObjectName("", name, full, sizeof full)) return nullptr;
  NamedLock lock = new (std::nothrow) NamedLockObject;
  if (!lock) return nullptr;
  // Initial ownership is granted only to the creator, atomically with the
  // creation: a second process never sees the lock free before the first.
  lock->mutex = CreateMutexA(nullptr, initialOwner ? TRUE : FALSE, full);
  DWORD err = GetLastError();
  if (!lock->mutex) {
    delete lock;
    return nullptr;
  }
  if (existed) *existed = err == ERROR_ALREADY_EXISTS;
  return lock;
}

int NamedLockWaitFor(NamedLock lock, int timeoutMs) {
  if (!lock) return -1;
  // The other process may hold the mutex while suspended: the wait ends.
  DWORD r = WaitForSingleObject(lock->mutex, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  // WAIT_ABANDONED: the holder died inside its critical section; the lock is
  // ours now.
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return 1;
  return r == WAIT_TIMEOUT ? 0 : -1;
}

bool NamedLockRelease(NamedLock lock) {
  // Refused by the system when the calling thread does not own it.
  return lock && ReleaseMutex(lock->mutex) != 0;
}

bool ResizeSharedObjectForTest(const char*, size_t) { return false; }
bool RemoveSharedObjectForTest(const char*) { return false; }
bool ScribbleSharedObjectForTest(const char*, size_t, const void*, size_t, int) { return false; }

void NamedLockClose(NamedLock lock) {
  if (!lock) return;
  // A handle closed while held leaves the mutex abandoned: give up every
  // level this thread still holds so that the other process sees it free.
  while (ReleaseMutex(lock->mutex)) {
  }
  CloseHandle(lock->mutex);
  delete lock;
}

SharedMemory SharedMemoryCreate(const char* name, size_t size, bool* existed, int /*timeoutMs*/) {
  char full[MAX_PATH];
  if (size == 0 || !port::SharedObjectName("", name, full, sizeof full)) return nullptr;
  SharedMemory mem = new (std::nothrow) SharedMemoryObject;
  if (!mem) return nullptr;
  unsigned long long wide = size;
  mem->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                    static_cast<DWORD>(wide), full);
  DWORD err = GetLastError();
  if (!mem->mapping) {
    delete mem;
    return nullptr;
  }
  bool was = err == ERROR_ALREADY_EXISTS;
  if (was) {
    // An existing object keeps its own size whatever is asked here. The
    // system may give that size in whole pages: sizes that round to the same
    // pages are one size (a view of `size` bytes stays inside the object).
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    size_t page = si.dwPageSize ? si.dwPageSize : 4096;
    size_t rounded = (size + page - 1) / page * page;
    size_t have = 0;
    if (!SectionSize(mem->mapping, &have) || (have != size && have != rounded)) {
      CloseHandle(mem->mapping);
      delete mem;
      return nullptr;
    }
  }
  mem->size = size;
  if (existed) *existed = was;
  return mem;
}

void* SharedMemoryMap(SharedMemory mem) {
  if (!mem) return nullptr;
  return MapViewOfFile(mem->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, mem->size);
}

void SharedMemoryUnmap(SharedMemory mem, void* view) {
  if (mem && view) UnmapViewOfFile(view);
}

void SharedMemoryClose(SharedMemory mem) {
  if (!mem) return;
  CloseHandle(mem->mapping);
  delete mem;
}

// A mapping backed by the paging file keeps its size while any view is open.
bool SharedMemoryLost(SharedMemory) { return false; }

}  // namespace cn::platform
