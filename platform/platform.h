#pragma once
// The operating-system seam. Module code never calls the operating system
// directly: it calls these plain functions and handles, whose behaviour is the
// one the module relies on. platform/posix/ implements them on Linux and
// platform/win32/ on Windows; what does not depend on the system is written
// once in platform/common/ and built with either. A port to another system
// implements the rest of this header and nothing else. Names avoid those that
// Windows headers define as macros (MessageBox, LoadLibrary, ...), so the win32
// side can include them.
//
// Each handle is a pointer to a type of its own that only its port defines, so
// that one handle never passes where another is wanted. Hooks that only tests
// use are declared in platform/test_hooks.h.
//
// Every function is safe to call from any thread unless it says otherwise.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cn::platform {

// ---------------------------------------------------------------- time ----

// Milliseconds since some fixed moment, as an unsigned 32-bit count that wraps
// about every 49.7 days (the system tick count).
uint32_t TickCount();

// Microseconds since some fixed moment, from a steady clock (for short
// intervals; it does not wrap in practice).
uint64_t MonotonicUs();

// The millisecond multimedia timer (used to stamp received packages).
uint32_t MultimediaTime();

// Seconds since the epoch (the C library's time()). Tests may drive it
// (platform/test_hooks.h).
int64_t Seconds();

void SleepMs(uint32_t ms);

struct LocalTime {
  int year;         // e.g. 2007
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..59 (60 on a leap second)
  int millisecond;  // 0..999
};
void ReadLocalTime(LocalTime* out);

// ----------------------------------------------------- threads and locks ----

// A recursive mutual-exclusion lock inside one process (a critical section).
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  // The system's lock itself, held in place; each port checks that its lock
  // fits (a pthread mutex, a CRITICAL_SECTION).
  static const size_t kStorageSize = 64;
  alignas(8) unsigned char storage_[kStorageSize];
};

// Holds a CriticalSection for the life of a scope.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~ScopedLock() { cs_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& cs_;
};

typedef struct ThreadObject* ThreadHandle;
typedef void (*ThreadFunc)(void* arg);

// Starts fn(arg) on a new thread. Returns null on failure; *threadId (if given)
// receives a number naming the thread.
ThreadHandle ThreadStart(ThreadFunc fn, void* arg, uint32_t* threadId);
// Waits up to timeoutMs for the thread to end. True when it has ended; the
// handle is then released. False on time-out: the handle stays valid.
bool ThreadWait(ThreadHandle thread, uint32_t timeoutMs);

// ----------------------------------------------------------------- files ----

// Full path of the running executable, NUL-terminated, cut to size - 1 chars.
// Returns the length written (0 when unknown).
size_t ExecutablePath(char* out, size_t size);
// True when a file or directory exists at path. The module writes its paths
// with '\' as the separator; PathExists accepts either separator.
bool PathExists(const char* path);
// Maps a module path ("data\package.cfg") to this system's separator, into out
// (size bytes, NUL-terminated). Returns false if it does not fit.
bool NativePath(const char* path, char* out, size_t size);

// Raises this process's limit on open files (sockets included) as far as
// the system lets a user raise it, for a server of thousands of clients.
// Windows has no such limit on sockets: nothing to do there.
void RaiseOpenFileLimit();

// ------------------------------------------------------- user interface ----

// Shows a modal message box with one OK button and waits until it is closed.
// Without a desktop (always so on Linux), writes caption and text to standard
// error.
void ShowMessageBox(const char* text, const char* caption);
// The number of the window message registered under name: the same name gives
// the same number in every process of the machine; 0 on failure.
unsigned int RegisterMessageName(const char* name);
// Reads a value of a profile file (WIN.INI) into out; returns its length. When
// there is none, out receives def.
size_t ReadProfileString(const char* section, const char* key, const char* def, char* out, size_t size);

// ------------------------------------------------- random and secrets ----

// Fills out with size bytes from the system's cryptographic random source.
// Returns false (out undefined) if the source cannot be read.
bool SystemRandom(void* out, size_t size);
// Clears size bytes at p that held a secret (a password, a key, credentials),
// in a way the compiler does not drop as a dead store.
void WipeSecret(void* p, size_t size);

// ---------------------------------------------------------- libraries ----

typedef struct LibraryObject* Library;
// Loads a shared library by name; null on failure.
Library OpenLibrary(const char* name);
void* LibrarySymbol(Library lib, const char* name);
void CloseLibrary(Library lib);

// ------------------------------------------------------------- sockets ----

// A socket handle; kInvalidSocket when there is none.
typedef uintptr_t Socket;
const Socket kInvalidSocket = ~static_cast<uintptr_t>(0);
const int kSocketError = -1;

// Starts the socket library, asking for version `requested` (major in the low
// byte, minor in the high byte, as 0x0202 for 2.2). *granted receives the
// version the library will use. Returns 0 on success or an error code.
int SocketStartup(uint16_t requested, uint16_t* granted);
// Stops the socket library. Returns 0 on success.
int SocketCleanup();

// A new blocking IPv4 TCP socket that never raises SIGPIPE.
Socket SocketTcp();
int SocketClose(Socket s);
// Closes s so that the peer sees a reset (RST) instead of an orderly end of
// the stream: the socket lingers for no time. 0 or kSocketError.
int SocketAbort(Socket s);
// how: 0 receive, 1 send, 2 both. Returns 0 or kSocketError.
int SocketShutdown(Socket s, int how);
// Blocking connect to an IPv4 address in network byte order and a port in host
// order. Returns 0 or kSocketError.
int SocketConnect(Socket s, uint32_t ipNetOrder, uint16_t port);
// Starts a connect on a non-blocking socket: 0 when connected at once, 1 when
// in progress (wait for writable, then SocketConnectResult), kSocketError.
int SocketConnectStart(Socket s, uint32_t ipNetOrder, uint16_t port);
// After a started connect turned writable: 0 when it succeeded, else the error.
int SocketConnectResult(Socket s);
// Returns the bytes sent or kSocketError; never raises SIGPIPE.
int SocketSend(Socket s, const void* data, int len);
// Returns the bytes received, 0 when the peer closed, or kSocketError.
int SocketRecv(Socket s, void* buf, int len);
// As SocketRecv, but the bytes stay queued in the socket for the next receive.
int SocketPeek(Socket s, void* buf, int len);
// Readiness waits with a microsecond time-out (-1: wait for ever).
// Return 1 when ready, 0 on time-out, kSocketError on failure.
int SocketWaitReadable(Socket s, long timeoutUs);
int SocketWaitWritable(Socket s, long timeoutUs);
int SocketSetNonBlocking(Socket s, bool on);
int SocketSetNoDelay(Socket s, bool on);
int SocketSetRecvBufferSize(Socket s, int bytes);
// Waits up to timeoutUs for s to become readable or writable, as one select
// with a read set and a write set. 1 when either is ready (*readable and
// *writable say which), 0 on time-out, kSocketError on failure (also when s is
// kInvalidSocket).
int SocketWaitReadWrite(Socket s, long timeoutUs, bool* readable, bool* writable);
// The local host's name into out (size bytes, NUL-terminated). False on failure.
bool LocalHostName(char* out, size_t size);
// The error code of the calling thread's last failed socket call.
int SocketLastError();
// The system's text for such a code ("Address already in use"), into out
// (size bytes, NUL-terminated, cut to size - 1 characters); "error N" when
// the system has none. Returns the length written.
size_t SocketErrorText(int code, char* out, size_t size);
// Whether that code means "would block" or "in progress" (a connection that
// timed out is a failure, not a try-again).
bool SocketErrorIsWouldBlock(int code);

// A wake-up that one thread waits on together with its socket and any thread
// raises. Raises that come before the waiter looks count as one.
typedef struct WakeObject* Wake;
// A new wake-up, not raised; null when the system has none to give (a wait
// on a null wake-up is a wait on the socket alone).
Wake WakeCreate();
// Releases it; no thread may wait on it or raise it any more.
void WakeDestroy(Wake w);
// Raises w (null: nothing). Cheap while it is raised and not yet seen.
void WakeRaise(Wake w);
// Waits up to timeoutUs for s to become readable (the end of the stream
// included) or for w to be raised; a raise seen here is used up. 1 when s is
// readable, 0 on time-out or wake-up alone, kSocketError on failure.
int SocketWaitReadableOrWake(Socket s, Wake w, long timeoutUs);

// A readiness signal that another loop waits on with its own means: a
// pollable descriptor on POSIX (an eventfd, readable while the signal is
// set), a waitable event on Windows (manual-reset, signalled while set).
// Set and clear may come from different threads; each is cheap when the
// signal is already as asked.
typedef struct SignalObject* Signal;
// A new signal, clear; null when the system has none to give.
Signal SignalCreate();
// Releases it; no thread may use it any more.
void SignalDestroy(Signal s);
void SignalSet(Signal s);
void SignalClear(Signal s);
bool SignalIsSet(Signal s);
// The descriptor (POSIX) or event handle (Windows) to wait on; -1 for null.
intptr_t SignalHandle(Signal s);

// What a worker's wait asks for and what it found.
enum { kWaitReadable = 1, kWaitWritable = 2, kWaitWoken = 4 };
// Waits up to timeoutUs (-1: for ever) for what `want` asks of s (readable,
// the end of the stream and errors included; writable) or for w to be
// raised. A want of neither leaves s out of the wait (s may then be
// kInvalidSocket); a null w leaves the wake-up out. Returns the kWait bits of
// what came (a raise seen is used up), 0 on time-out, kSocketError on
// failure.
int WaitSocketOrWake(Socket s, int want, Wake w, long timeoutUs);

// Listening sockets, for servers on this machine (the tests' loopback peers,
// the reference server).
// A new blocking IPv4 TCP socket bound to ipNetOrder:port (port 0: a free
// port the system picks) and listening with the given backlog;
// kInvalidSocket on failure. A backlog of kLongestBacklog asks for the
// longest queue of connections not yet accepted that the system allows.
const int kLongestBacklog = -1;
Socket SocketListen(uint32_t ipNetOrder, uint16_t port, int backlog);
// Takes the next connection of a listening socket (waiting for one while the
// socket is blocking); kInvalidSocket on failure. The new socket is blocking
// and is not inherited by child processes.
Socket SocketAccept(Socket listening);
// The local port (host order) of a bound socket; 0 on failure.
uint16_t SocketLocalPort(Socket s);
// Waits up to timeoutUs (-1: for ever) for any of count sockets (a server's
// listener and its connections) to become readable, the end of the stream
// and errors included; readable[i] tells which. The number of them that
// are, 0 on time-out (at once for no sockets), kSocketError on failure.
int SocketsWaitReadable(const Socket* sockets, size_t count, bool* readable, long timeoutUs);
// The peer's IPv4 address (network order) of a connected socket; 0 when the
// socket has no peer.
uint32_t SocketPeerAddress(Socket s);
// Both halves of one end of a socket: its own (peer false) or its peer's,
// the address in network order and the port in host order. False when the
// socket has no such end.
bool SocketEnd(Socket s, bool peer, uint32_t* ipNetOrder, uint16_t* port);

// Host-entry lookup: the first IPv4 address of name, in network order. False
// when the name is not found.
bool ResolveHostName(const char* name, uint32_t* ipNetOrder);
// Dotted text of an address in network order, in storage of the calling thread
// that the next call on the same thread overwrites.
const char* AddressToDotted(uint32_t ipNetOrder);
// The address of a dotted text in network order, or 0xFFFFFFFF when it is not
// one (as inet_addr).
uint32_t DottedToAddress(const char* text);

#if defined(__GNUC__) || defined(__clang__)
inline uint16_t HostToNet16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t HostToNet32(uint32_t v) { return __builtin_bswap32(v); }
#else
inline uint16_t HostToNet16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t HostToNet32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
#endif
inline uint16_t NetToHost16(uint16_t v) { return HostToNet16(v); }
inline uint32_t NetToHost32(uint32_t v) { return HostToNet32(v); }
// Numbers in network order at any address. The loads are written byte by
// byte, which the compiler turns into one load and a swap and schedules
// better in the decoder's loops than a copy and a swap; the stores are one
// swap and one store.
inline uint16_t LoadBe16(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadBe32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
inline void StoreBe16(void* p, uint16_t v) {
  v = HostToNet16(v);
  std::memcpy(p, &v, 2);
}
inline void StoreBe32(void* p, uint32_t v) {
  v = HostToNet32(v);
  std::memcpy(p, &v, 4);
}

// ------------------------------- shared memory and named locks (bridge) ----
// Owned by the bridge; each port's shared_memory.cpp says how it keeps them.
//
// Named objects shared by processes of the same user. An object lives while
// some process has it open; when the last one closes it (or has died), it is
// gone, and the next create makes it anew and reports that it did not exist.

// Text put before every object name (none by default), so that independent
// users of the same names (parallel tests) do not meet. Applies to later
// creates; at most 63 characters are used.
void SetSharedNamePrefix(const char* prefix);
// The prefix in force (never null).
const char* SharedNamePrefix();

typedef struct NamedLockObject* NamedLock;
// Creates or opens the process-shared, recursive lock `name`. *existed (if
// given) tells whether another live process had it open. When it did not and
// initialOwner is set, the calling thread owns the lock on return, before any
// other process can open it. Opening waits at most timeoutMs (negative: no
// limit) for another process that is opening or closing the same name. Null
// on failure.
NamedLock NamedLockCreate(const char* name, bool initialOwner, bool* existed, int timeoutMs = -1);
// Waits with no time limit until the calling thread owns the lock (again, if
// it already does). A lock whose holder died is taken over. False only when
// the lock is unusable.
bool NamedLockWait(NamedLock lock);
// As NamedLockWait, but waits at most timeoutMs (0: tries once; negative: no
// limit). 1 when owned, 0 when the time ran out (another process holds the
// lock: it may be stopped, or may have spoilt the lock), -1 when unusable.
int NamedLockWaitFor(NamedLock lock, int timeoutMs);
// Gives up one level of ownership; false when the calling thread owns none.
bool NamedLockRelease(NamedLock lock);
// Gives up whatever the calling thread still owns and closes the handle.
void NamedLockClose(NamedLock lock);

typedef struct SharedMemoryObject* SharedMemory;
// Creates or opens the shared memory object `name` of exactly size bytes.
// *existed (if given) tells whether another live process had it open; a new
// object reads as zeros. An existing one of another size is refused (on
// Windows, which keeps sizes in whole pages, one within the same pages counts
// as the same size). Opening waits at most timeoutMs (negative: no limit) for
// another process that is opening or closing the same name. Null on failure.
SharedMemory SharedMemoryCreate(const char* name, size_t size, bool* existed, int timeoutMs = -1);
// Maps all of it read/write; null on failure. Unmap with SharedMemoryUnmap.
void* SharedMemoryMap(SharedMemory mem);
void SharedMemoryUnmap(SharedMemory mem, void* view);
// Closes the handle (views must be unmapped first).
void SharedMemoryClose(SharedMemory mem);
// Whether a view of mem was lost: another process cut the object short and
// an access met the missing part. The view then reads as zeros and takes
// writes that go nowhere, so the access and the process go on; the caller
// treats the object as gone. Never true where objects keep their size
// (Windows).
bool SharedMemoryLost(SharedMemory mem);

// ------------------------------------------------------------ web fetch ----
// Owned by the connection; libcurl on Linux, WinINet on Windows.
// The internet client library: a session, an address opened on it, reads.

typedef struct WebSessionObject* WebSession;
typedef struct WebRequestObject* WebRequest;

// Flags of WebOpenUrl (their values are those of the internet client library).
const uint32_t kWebReload = 0x80000000u;        // always fetch from the origin
const uint32_t kWebNoCacheWrite = 0x04000000u;  // do not store the result in a cache
const uint32_t kWebBinary = 0x00000002u;        // transfer the bytes as they are

// Opens a session with the given user agent and the system's own access
// (proxy) settings. Null on failure.
WebSession WebOpenSession(const char* userAgent);
// Opens an address on a session: sends the request and waits for the head of
// the answer (any HTTP status counts as opened). Null on failure.
WebRequest WebOpenUrl(WebSession session, const char* url, uint32_t flags);
// Reads up to size bytes of the resource into buf, waiting until size bytes
// have come or the resource has ended. Returns the bytes read (0 at the end),
// or -1 on failure.
int WebRead(WebRequest request, void* buf, int size);
void WebCloseRequest(WebRequest request);
void WebCloseSession(WebSession session);
// Copies the text of the calling thread's last web failure (a server response
// or the library's error text) into out, NUL-terminated, cut to size - 1
// characters; the empty text when there is none. Returns the length copied.
size_t WebLastErrorText(char* out, size_t size);

// --------------------------------------------------------- NTLM provider ----
// Owned by the proxy; GSSAPI on Linux, the security support provider on
// Windows.
// One NTLM exchange of an outbound client. Each exchange keeps its own
// credentials and context; nothing is shared between exchanges, so several may
// run at once on different threads. Secrets passed in are never logged.
typedef struct NtlmExchange* NtlmHandle;
// A new, empty exchange; null when out of memory.
NtlmHandle NtlmOpen();
// Loads the provider (kept loaded once it loaded) and acquires outbound
// credentials for domain\user with password, towards the service target
// (e.g. "HTTP@10.0.0.1"). False on failure (no provider, no NTLM mechanism).
bool NtlmAcquire(NtlmHandle h, const char* user, const char* password, const char* domain, const char* target);
// The first token (NEGOTIATE) into out (cap bytes); *len receives its length.
// False on failure or when it does not fit.
bool NtlmFirstToken(NtlmHandle h, uint8_t* out, size_t cap, size_t* len);
// The answer (AUTHENTICATE) to the server's challenge token. As above.
bool NtlmAnswerChallenge(NtlmHandle h, const uint8_t* challenge, size_t challengeLen, uint8_t* out, size_t cap,
                         size_t* len);
// A description of the exchange's last failure (no secrets), NUL-terminated.
void NtlmLastError(NtlmHandle h, char* out, size_t size);
// Releases the context, the credentials and the exchange.
void NtlmClose(NtlmHandle h);

// ---------------------------------------------------- child processes ----
// Owned by the tools: the demo drives the other tools as programs, and the
// reference server ends when it is asked to.

typedef struct ChildObject* Child;
// Starts the program argv[0] (a path) with the argc arguments of argv
// (argv[0] included) in the current folder. Its standard input is the input
// text, written whole before it starts (at most 4096 bytes; none: the null
// device); its standard output and error are one pipe, read by ChildRead.
// It inherits no other handle. Null on failure, with the reason in error
// (errorSize bytes, NUL-terminated).
Child ChildStart(const char* const* argv, size_t argc, const char* input, size_t inputSize, char* error,
                 size_t errorSize);
// The next bytes the child wrote, waiting until some come: their count, 0
// once every writer of the pipe has ended, -1 on failure. One reader at a
// time.
int ChildRead(Child child, char* buf, int size);
// Waits up to timeoutMs (0: a look; negative: no limit) for the child to
// end: its exit code
// (128 + the signal's number when a signal ended it), or -1 while it runs.
int ChildWait(Child child, int timeoutMs);
// Asks the child to end as OnEndRequest of the child hears it (SIGTERM on
// POSIX systems), or ends it at once when force is set (its code is then
// 128 + 9, as for SIGKILL).
void ChildStop(Child child, bool force);
// The child's process id.
uint32_t ChildId(Child child);
// Releases the child's handles (it runs on if it still runs). No ChildRead
// may be waiting.
void ChildClose(Child child);

// The calling process's id.
uint32_t ProcessId();
// Calls handler when this process is asked to end: SIGTERM or SIGINT on
// POSIX systems; Ctrl-C, Ctrl-Break or a parent's ChildStop on Windows. The
// handler may run on any thread or in a signal handler: it may only set a
// flag of type volatile std::sig_atomic_t. False when it cannot be set.
bool OnEndRequest(void (*handler)(int));

}  // namespace cn::platform
