// Named shared memory and named locks on Windows: named mutexes and named file
// mappings backed by the paging file, with the names local to the session.
// The kernel keeps an object while any process has a handle to it and drops
// it with the last one, also when that process died, so "was I first" is the
// "already exists" answer of the create call. A mutex whose holder died is
// reported as abandoned to the next waiter, which takes it over.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {

namespace {

std::mutex g_prefixLock;

char g_prefix[64] = "";

// The full object name; false when it would be cut (a cut name could meet
// another object).
bool ObjectName(const char* name, char* out, size_t size) {
  if (!name || !*name) return false;
  std::lock_guard<std::mutex> hold(g_prefixLock);
  int n = snprintf(out, size, "%s%s", g_prefix, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

struct Lock {
  HANDLE mutex = nullptr;
};

struct Memory {
  HANDLE mapping = nullptr;
  size_t size = 0;
};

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

void SetSharedNamePrefix(const char* prefix) {
  std::lock_guard<std::mutex> hold(g_prefixLock);
  snprintf(g_prefix, sizeof g_prefix, "%s", prefix ? prefix : "");
  for (char* p = g_prefix; *p; ++p)
    if (*p == '\\') *p = '_';  // a backslash would name a kernel namespace
}

const char* SharedNamePrefix() { return g_prefix; }

// Creating or opening a named object never waits here, so timeoutMs has
// nothing to bound.
NamedLock NamedLockCreate(const char* name, bool initialOwner, bool* existed, int /*timeoutMs*/) {
  char full[MAX_PATH];
  if (!ObjectName(name, full, sizeof full)) return nullptr;
  Lock* lock = new (std::nothrow) Lock;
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

int NamedLockWaitFor(NamedLock handle, int timeoutMs) {
  Lock* lock = static_cast<Lock*>(handle);
  if (!lock) return -1;
  // The other process may hold the mutex while suspended: the wait ends.
  DWORD r = WaitForSingleObject(lock->mutex, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  // WAIT_ABANDONED: the holder died inside its critical section; the lock is
  // ours now.
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return 1;
  return r == WAIT_TIMEOUT ? 0 : -1;
}

bool NamedLockWait(NamedLock handle) { return NamedLockWaitFor(handle, -1) == 1; }

bool NamedLockRelease(NamedLock handle) {
  Lock* lock = static_cast<Lock*>(handle);
  // Refused by the system when the calling thread does not own it.
  return lock && ReleaseMutex(lock->mutex) != 0;
}

bool SpoilNamedLockForTest(NamedLock, int) { return false; }

void NamedLockClose(NamedLock handle) {
  Lock* lock = static_cast<Lock*>(handle);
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
  if (size == 0 || !ObjectName(name, full, sizeof full)) return nullptr;
  Memory* mem = new (std::nothrow) Memory;
  if (!mem) return nullptr;
  unsigned long long wide = size;
  mem->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                    static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide),
                                    full);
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

void* SharedMemoryMap(SharedMemory handle) {
  Memory* mem = static_cast<Memory*>(handle);
  if (!mem) return nullptr;
  return MapViewOfFile(mem->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, mem->size);
}

void SharedMemoryUnmap(SharedMemory handle, void* view) {
  if (handle && view) UnmapViewOfFile(view);
}

void SharedMemoryClose(SharedMemory handle) {
  Memory* mem = static_cast<Memory*>(handle);
  if (!mem) return;
  CloseHandle(mem->mapping);
  delete mem;
}

}  // namespace platform
