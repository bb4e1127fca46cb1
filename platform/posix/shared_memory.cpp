// Named shared memory and named locks on POSIX.
//
// Every named object is a POSIX shared memory object. Who has it open is kept
// by the kernel, not by a count in the object: each opener holds a read lock
// on one byte beyond the data (an open-file-description lock), which the
// kernel drops when the descriptor is closed or the process dies. Opening and
// closing take a write lock on another such byte, so that "is anybody else
// here?" and "then unlink it" are one step. A crashed process therefore never
// leaves an object that looks alive: the next opener finds nobody holding the
// presence byte, starts it afresh (zeroed memory, a new lock) and is told that
// it is the first.
//
// A lock is a byte lock on an object of its own (see NamedLockObject), and a
// view cut short by another process is contained (see "lost views").
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "platform/posix/deadline.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cn::platform {

namespace {

// Lock bytes far beyond any data; locks need no bytes to exist there.
const off_t kGuardByte = static_cast<off_t>(1) << 40;
const off_t kPresenceByte = kGuardByte + 1;

// A lock request of the given type on the one byte at `at`.
struct flock OneByte(off_t at, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fl;
}

bool ByteLock(int fd, off_t at, short type, bool wait) {
  struct flock fl = OneByte(at, type);
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// ByteLock that waits at most timeoutMs (negative: no limit). Byte locks
// have no timed wait, so a busy byte is tried again every millisecond: the
// guard is held only for a few calls by a process that runs, and one that
// was stopped (or is hostile) in it must not hold this one for good.
bool ByteLockWithin(int fd, off_t at, short type, int timeoutMs) {
  if (timeoutMs < 0) return ByteLock(fd, at, type, true);
  const uint32_t start = TickCount();
  for (;;) {
    if (ByteLock(fd, at, type, false)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (TickCount() - start >= static_cast<uint32_t>(timeoutMs)) return false;
    SleepMs(1);
  }
}

// True when another open file description holds the presence byte.
bool OthersPresent(int fd) {
  struct flock fl = OneByte(kPresenceByte, F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unknown: never reset a live object
  return fl.l_type != F_UNLCK;
}

// Whether name still names the object open on fd (it may have been unlinked
// by its last closer between our open and our guard lock).
bool StillLinked(int fd, const char* path) {
  int again = shm_open(path, O_RDWR, 0600);
  if (again < 0) return false;
  struct stat a, b;
  bool same = fstat(fd, &a) == 0 && fstat(again, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  close(again);
  return same;
}

// An open named object: its descriptor (holding the presence byte) and path.
struct Object {
  int fd = -1;
  size_t size = 0;
  char path[128] = "";
};

// Opens or creates the object and joins it. Returns with the guard byte held
// (the caller initialises a first object under it and then calls
// LeaveGuard), or false with nothing held.
bool Attach(const char* name, size_t size, Object* obj, bool* first, int timeoutMs) {
  if (size == 0 || !port::SharedObjectName("/", name, obj->path, sizeof obj->path)) return false;
  if (strlen(obj->path) > 1 + 63 + 60) return false;  // cut names would meet other objects
  const uint32_t start = TickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = shm_open(obj->path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return false;
    int left = -1;
    if (timeoutMs >= 0) {
      const uint32_t spent = TickCount() - start;
      left = spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
    }
    if (!ByteLockWithin(fd, kGuardByte, F_WRLCK, left)) {
      close(fd);
      return false;
    }
    if (!StillLinked(fd, obj->path)) {
      close(fd);  // drops the guard with the descriptor
      continue;
    }
    bool alone = !OthersPresent(fd);
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && alone) {
      // Nobody is here: whatever the object holds is left from a process
      // that died. Start it as new, all zeros.
      ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    } else if (ok) {
      ok = static_cast<size_t>(st.st_size) == size;
    }
    if (ok) ok = ByteLock(fd, kPresenceByte, F_RDLCK, false);
    if (!ok) {
      close(fd);
      return false;
    }
    obj->fd = fd;
    obj->size = size;
    *first = alone;
    return true;
  }
  return false;
}

void LeaveGuard(const Object& obj) { ByteLock(obj.fd, kGuardByte, F_UNLCK, false); }

// How long leaving waits for the guard. Without it the object is left
// linked: whoever comes next finds nobody present and starts it afresh.
const int kDetachGuardMs = 100;

// Leaves the object; the last one out unlinks it.
void Detach(Object* obj) {
  if (obj->fd < 0) return;
  const bool guarded = ByteLockWithin(obj->fd, kGuardByte, F_WRLCK, kDetachGuardMs);
  ByteLock(obj->fd, kPresenceByte, F_UNLCK, false);
  if (guarded && !OthersPresent(obj->fd) && StillLinked(obj->fd, obj->path)) shm_unlink(obj->path);
  close(obj->fd);  // drops the guard
  obj->fd = -1;
}

}  // namespace

// A lock is a write lock on one byte of its object's file (an
// open-file-description lock): the kernel keeps who holds it, so nothing the
// other process can write steers the holder's own writes, and it drops it
// when the holder's descriptor closes or the holder dies. The object holds
// no data and is never mapped: cutting it short changes nothing. Threads of
// this process, which share the descriptor, are kept apart by a private
// robust, recursive mutex that only this process can reach.
struct NamedLockObject {
  Object obj;
  pthread_mutex_t local;
  // Which thread of this process owns the lock through this handle, and how
  // often: a release without ownership is refused here instead of being
  // passed to the mutex (which would be an error for it).
  std::atomic<uintptr_t> owner{0};
  int depth = 0;  // changed by the owning thread only
};

namespace {

// The byte whose write lock is the lock itself.
const off_t kOwnerByte = kGuardByte + 2;
// A lock object is this long, which also tells it from other objects.
const size_t kLockObjectSize = 64;

uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }

bool InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Milliseconds left of a wait of timeoutMs that started at start (negative:
// no limit).
int LeftOf(uint32_t start, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  const uint32_t spent = TickCount() - start;
  return spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

// Tries again and again until `attempt` says 1 (had) or -1 (unusable), or
// until timeoutMs passed (0). A lock held rightly is held for a few queue
// operations: yielding first, then short sleeps.
template <typename Attempt>
int Retry(Attempt attempt, int timeoutMs) {
  int rc = attempt();
  if (rc != 0 || timeoutMs == 0) return rc;
  const timespec until = posix::DeadlineAfter(CLOCK_MONOTONIC, static_cast<uint32_t>(timeoutMs));
  for (int round = 0; rc == 0; ++round) {
    if (round < 100) {
      sched_yield();
    } else {
      const timespec pause = {0, 50000};  // 50 us
      nanosleep(&pause, nullptr);
    }
    rc = attempt();
    if (rc == 0 && posix::Passed(until)) return 0;
  }
  return rc;
}

// Locks the private mutex m within timeoutMs (negative: no limit): 1 when
// locked (*ownerDied tells whether a thread of ours ended holding it), 0
// when the time ran out, -1 when unusable.
int LockLocal(pthread_mutex_t* m, bool* ownerDied, int timeoutMs) {
  *ownerDied = false;
  auto attempt = [&]() {
    const int rc = timeoutMs < 0 ? pthread_mutex_lock(m) : pthread_mutex_trylock(m);
    if (rc == EOWNERDEAD) {
      // A thread ended inside its critical section; take the lock over.
      // What it guarded may be half changed: its users check what they read.
      *ownerDied = true;
      pthread_mutex_consistent(m);
      return 1;
    }
    if (rc == 0) return 1;
    return rc == EBUSY ? 0 : -1;
  };
  return Retry(attempt, timeoutMs);
}

// Takes the owner byte within timeoutMs (negative: no limit), as LockLocal.
int LockOwnerByte(int fd, int timeoutMs) {
  if (timeoutMs < 0) return ByteLock(fd, kOwnerByte, F_WRLCK, true) ? 1 : -1;
  auto attempt = [&]() {
    if (ByteLock(fd, kOwnerByte, F_WRLCK, false)) return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : -1;
  };
  return Retry(attempt, timeoutMs);
}

}  // namespace

struct SharedMemoryObject {
  Object obj;
  // Set once an access met a part of a view that the object no longer has.
  std::atomic<bool> lost{false};
};

// A POSIX shared memory name has one slash, in front.
const char port::kSharedNameSeparator = '/';

NamedLock NamedLockCreate(const char* name, bool initialOwner, bool* existed, int timeoutMs) {
  NamedLock lock = new (std::nothrow) NamedLockObject;
  if (!lock) return nullptr;
  if (!InitMutex(&lock->local)) {
    delete lock;
    return nullptr;
  }
  bool first = false;
  if (!Attach(name, kLockObjectSize, &lock->obj, &first, timeoutMs)) {
    pthread_mutex_destroy(&lock->local);
    delete lock;
    return nullptr;
  }
  // The first opener takes ownership before the guard lets anybody else in,
  // so a second process never sees the lock free before the first is ready.
  bool ok = true;
  if (first && initialOwner) {
    ok = pthread_mutex_lock(&lock->local) == 0;
    if (ok && !ByteLock(lock->obj.fd, kOwnerByte, F_WRLCK, false)) {
      pthread_mutex_unlock(&lock->local);
      ok = false;
    }
    if (ok) {
      lock->depth = 1;
      lock->owner.store(Self());
    }
  }
  LeaveGuard(lock->obj);
  if (!ok) {
    Detach(&lock->obj);
    pthread_mutex_destroy(&lock->local);
    delete lock;
    return nullptr;
  }
  if (existed) *existed = !first;
  return lock;
}

int NamedLockWaitFor(NamedLock lock, int timeoutMs) {
  if (!lock) return -1;
  const uint32_t start = TickCount();
  bool ownerDied = false;
  const int r = LockLocal(&lock->local, &ownerDied, timeoutMs);
  if (r != 1) return r;
  // Taken over from a thread of ours that ended holding it: the levels it
  // held are gone with it (the byte stays held by this handle's descriptor,
  // and taking it again below costs nothing).
  if (ownerDied) lock->depth = 0;
  if (lock->depth == 0) {
    const int got = LockOwnerByte(lock->obj.fd, LeftOf(start, timeoutMs));
    if (got != 1) {
      pthread_mutex_unlock(&lock->local);
      return got;
    }
  }
  lock->owner.store(Self());
  ++lock->depth;
  return 1;
}

bool NamedLockRelease(NamedLock lock) {
  if (!lock || lock->owner.load() != Self() || lock->depth <= 0) return false;
  if (--lock->depth == 0) {
    lock->owner.store(0);
    ByteLock(lock->obj.fd, kOwnerByte, F_UNLCK, false);
  }
  return pthread_mutex_unlock(&lock->local) == 0;
}

void NamedLockClose(NamedLock lock) {
  if (!lock) return;
  // Give up every level this thread still holds; closing the descriptor
  // drops the byte in any case.
  while (NamedLockRelease(lock)) {
  }
  Detach(&lock->obj);
  pthread_mutex_destroy(&lock->local);
  delete lock;
}

// ---------------------------------------------------------- lost views ----
//
// Another process may cut a shared object short at any moment (it can open
// it, so it can truncate it); an access to the part of a view beyond the new
// end raises SIGBUS. The handler below puts zero pages in place of the whole
// view, notes the object as lost and returns, so the access is done again on
// memory of this process alone and the process goes on. A fault anywhere
// else goes to the handler that was there before (or to the default action).

namespace {

struct GuardedView {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> size{0};
  std::atomic<SharedMemoryObject*> mem{nullptr};
};

const int kGuardedViews = 16;
GuardedView g_views[kGuardedViews];
std::atomic<bool> g_installed{false};
struct sigaction g_previous;

void OnBusFault(int sig, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedView& v : g_views) {
    const uintptr_t start = v.start.load();
    const size_t size = v.size.load();
    SharedMemoryObject* mem = v.mem.load();
    if (!start || !mem || at - start >= size) continue;
    void* zeros = mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros != MAP_FAILED) {
      mem->lost.store(true);
      return;
    }
  }
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    // The default action: back to it, and the access faults again.
    signal(SIGBUS, SIG_DFL);
  }
}

std::mutex g_guardLock;

void Guard(SharedMemoryObject* mem, void* view) {
  std::lock_guard<std::mutex> hold(g_guardLock);
  if (!g_installed.load()) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnBusFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &g_previous) != 0) return;
    g_installed.store(true);
  }
  for (GuardedView& v : g_views) {
    if (v.start.load()) continue;
    v.mem.store(mem);
    v.size.store(mem->obj.size);
    v.start.store(reinterpret_cast<uintptr_t>(view));
    return;
  }
}

void Unguard(void* view) {
  std::lock_guard<std::mutex> hold(g_guardLock);
  for (GuardedView& v : g_views) {
    if (v.start.load() != reinterpret_cast<uintptr_t>(view)) continue;
    v.start.store(0);
    v.size.store(0);
    v.mem.store(nullptr);
  }
}

// The descriptor of the named object, opened as a stranger would: no lock
// taken, no size checked. -1 when it does not exist.
int OpenAsStranger(const char* name) {
  char path[128];
  if (!port::SharedObjectName("/", name, path, sizeof path)) return -1;
  return shm_open(path, O_RDWR, 0600);
}

}  // namespace

bool ResizeSharedObjectForTest(const char* name, size_t size) {
  const int fd = OpenAsStranger(name);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return ok;
}

bool RemoveSharedObjectForTest(const char* name) {
  char path[128];
  return port::SharedObjectName("/", name, path, sizeof path) && shm_unlink(path) == 0;
}

bool ScribbleSharedObjectForTest(const char* name, size_t at, const void* bytes, size_t n, int ms) {
  const int fd = OpenAsStranger(name);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || n == 0 || at + n > static_cast<size_t>(st.st_size)) {
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, at + n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return false;
  volatile unsigned char* to = static_cast<volatile unsigned char*>(view) + at;
  const unsigned char* from = static_cast<const unsigned char*>(bytes);
  const uint32_t start = TickCount();
  do {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } while (TickCount() - start < static_cast<uint32_t>(ms));
  munmap(view, at + n);
  return true;
}

SharedMemory SharedMemoryCreate(const char* name, size_t size, bool* existed, int timeoutMs) {
  SharedMemory mem = new (std::nothrow) SharedMemoryObject;
  if (!mem) return nullptr;
  bool first = false;
  if (!Attach(name, size, &mem->obj, &first, timeoutMs)) {
    delete mem;
    return nullptr;
  }
  LeaveGuard(mem->obj);
  if (existed) *existed = !first;
  return mem;
}

void* SharedMemoryMap(SharedMemory mem) {
  if (!mem) return nullptr;
  void* view = mmap(nullptr, mem->obj.size, PROT_READ | PROT_WRITE, MAP_SHARED, mem->obj.fd, 0);
  if (view == MAP_FAILED) return nullptr;
  Guard(mem, view);
  return view;
}

void SharedMemoryUnmap(SharedMemory mem, void* view) {
  if (!mem || !view) return;
  Unguard(view);
  munmap(view, mem->obj.size);
}

bool SharedMemoryLost(SharedMemory mem) { return mem && mem->lost.load(std::memory_order_relaxed); }

void SharedMemoryClose(SharedMemory mem) {
  if (!mem) return;
  Detach(&mem->obj);
  delete mem;
}

}  // namespace cn::platform
