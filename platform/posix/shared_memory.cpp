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
// The lock itself is a robust, process-shared, recursive pthread mutex in an
// object of its own; a wait that finds its holder dead makes it consistent
// and proceeds.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "platform/posix/deadline.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// The record inside a lock's object.
struct LockRecord {
  pthread_mutex_t mutex;
};

}  // namespace

struct NamedLockObject {
  Object obj;
  LockRecord* rec = nullptr;
  // Which thread of this process owns the mutex through this handle, and how
  // often: a release without ownership is refused here instead of being
  // passed to the mutex (which would be an error for it).
  std::atomic<uintptr_t> owner{0};
  int depth = 0;  // changed by the owning thread only
};

namespace {

uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }

bool InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Locks m, waiting at most timeoutMs (negative: no limit). 1 when locked
// (*ownerDied, if given, tells whether it was taken over from a holder that
// died holding it), 0 when the time ran out, -1 when the mutex is unusable.
int LockMutex(pthread_mutex_t* m, bool* ownerDied, int timeoutMs) {
  int rc;
  if (timeoutMs < 0) {
    rc = pthread_mutex_lock(m);
  } else {
    // The uncontended case costs no clock read.
    rc = pthread_mutex_trylock(m);
    if (rc == EBUSY) {
      // The other process may hold the lock and be stopped, or may have
      // written a foreign owner into the lock word: the wait ends either way.
      // Tried again and again rather than with a timed lock: a lock held
      // rightly is held for a few queue operations, and the timed call
      // measures on the wall clock (or, on the monotonic one, is unseen by
      // the thread checker).
      const timespec until = posix::DeadlineAfter(CLOCK_MONOTONIC, static_cast<uint32_t>(timeoutMs));
      for (int round = 0; rc == EBUSY; ++round) {
        if (round < 100) {
          sched_yield();
        } else {
          const timespec pause = {0, 50000};  // 50 us
          nanosleep(&pause, nullptr);
        }
        rc = pthread_mutex_trylock(m);
        if (rc == EBUSY && posix::Passed(until)) rc = ETIMEDOUT;
      }
    }
  }
  if (ownerDied) *ownerDied = rc == EOWNERDEAD;
  if (rc == EOWNERDEAD) {
    // The holder died inside its critical section; take the lock over. What
    // it guarded may be half changed: its users check what they read.
    pthread_mutex_consistent(m);
    return 1;
  }
  if (rc == 0) return 1;
  return rc == ETIMEDOUT || rc == EBUSY ? 0 : -1;
}

}  // namespace

struct SharedMemoryObject {
  Object obj;
};

// A POSIX shared memory name has one slash, in front.
const char port::kSharedNameSeparator = '/';

NamedLock NamedLockCreate(const char* name, bool initialOwner, bool* existed, int timeoutMs) {
  NamedLock lock = new (std::nothrow) NamedLockObject;
  if (!lock) return nullptr;
  bool first = false;
  if (!Attach(name, sizeof(LockRecord), &lock->obj, &first, timeoutMs)) {
    delete lock;
    return nullptr;
  }
  void* view = mmap(nullptr, sizeof(LockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, lock->obj.fd, 0);
  bool ok = view != MAP_FAILED;
  if (ok) lock->rec = static_cast<LockRecord*>(view);
  if (ok && first) ok = InitMutex(&lock->rec->mutex);
  // The first opener takes ownership before the guard lets anybody else in,
  // so a second process never sees the lock free before the first is ready.
  if (ok && first && initialOwner) {
    ok = LockMutex(&lock->rec->mutex, nullptr, -1) == 1;  // new: nobody else has it
    if (ok) {
      lock->depth = 1;
      lock->owner.store(Self());
    }
  }
  LeaveGuard(lock->obj);
  if (!ok) {
    if (lock->rec) munmap(lock->rec, sizeof(LockRecord));
    Detach(&lock->obj);
    delete lock;
    return nullptr;
  }
  if (existed) *existed = !first;
  return lock;
}

int NamedLockWaitFor(NamedLock lock, int timeoutMs) {
  if (!lock) return -1;
  bool ownerDied = false;
  const int r = LockMutex(&lock->rec->mutex, &ownerDied, timeoutMs);
  if (r != 1) return r;
  // Taken over from a dead holder, the mutex is held once: levels this
  // handle counted for a thread of ours that died are gone with it.
  if (ownerDied) lock->depth = 0;
  lock->owner.store(Self());
  ++lock->depth;
  return 1;
}

bool NamedLockRelease(NamedLock lock) {
  if (!lock || lock->owner.load() != Self() || lock->depth <= 0) return false;
  if (--lock->depth == 0) lock->owner.store(0);
  return pthread_mutex_unlock(&lock->rec->mutex) == 0;
}

bool SpoilNamedLockForTest(NamedLock lock, int owner) {
  if (!lock) return false;
  // glibc's mutex: the owner's thread id in the lock word and beside it.
  __atomic_store_n(&lock->rec->mutex.__data.__owner, owner, __ATOMIC_SEQ_CST);
  __atomic_store_n(&lock->rec->mutex.__data.__lock, owner, __ATOMIC_SEQ_CST);
  return true;
}

void NamedLockClose(NamedLock lock) {
  if (!lock) return;
  // A mutex unmapped while held would never be seen as abandoned by the
  // other process: give up every level this thread still holds.
  while (NamedLockRelease(lock)) {
  }
  munmap(lock->rec, sizeof(LockRecord));
  Detach(&lock->obj);
  delete lock;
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
  return view == MAP_FAILED ? nullptr : view;
}

void SharedMemoryUnmap(SharedMemory mem, void* view) {
  if (mem && view) munmap(view, mem->obj.size);
}

void SharedMemoryClose(SharedMemory mem) {
  if (!mem) return;
  Detach(&mem->obj);
  delete mem;
}

}  // namespace cn::platform
