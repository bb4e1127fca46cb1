#pragma once
// Inside the seam only: the meeting point of the code both ports share
// (platform/common/) and each port (platform/posix/, platform/win32/). The
// shared code writes what does not depend on the system once - argument
// checks, counts, test hooks - and calls the port for the system's part.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace cn::platform::port {

// ------------------------------------------------ given by each port ----

// The system's millisecond tick count (wrapping at 32 bits).
uint32_t SystemTick();

// The separator of this system's paths, and the character an object-name
// prefix may not hold (it would be read as a separator of object names).
extern const char kPathSeparator;
extern const char kSharedNameSeparator;

// Starts the system's socket library, asking for `requested`; *granted
// receives the version it gives. 0 or an error code (recorded as the
// thread's last socket error).
int StartSockets(uint16_t requested, uint16_t* granted);
// Closes a socket that is not kInvalidSocket: 0 or kSocketError.
int CloseSocket(Socket s);
// The system's send, taking at most len bytes; the bytes taken or
// kSocketError. Never raises SIGPIPE.
int SystemSend(Socket s, const void* data, int len);
// The socket's own address (peer false) or its peer's, both in network
// order; false, with the error recorded, when there is none.
bool SocketEndpoint(Socket s, bool peer, uint32_t* ipNetOrder, uint16_t* portNetOrder);

// The web fetch as the system's library does it; the shared code has checked
// the arguments and counts the handles. A failure leaves its text with
// SetWebError.
WebSession OpenWebSession(const char* userAgent);
WebRequest OpenWebUrl(WebSession session, const char* url, uint32_t flags);
int ReadWeb(WebRequest request, void* buf, int size);
void CloseWebRequest(WebRequest request);
void CloseWebSession(WebSession session);

// ---------------------------------------------- given by the shared code ----

// Sets the calling thread's last web failure text (null: none).
void SetWebError(const char* text);

// The object name `lead` + prefix + name into out (size bytes); false for no
// name or when it would be cut (a cut name could meet another object).
bool SharedObjectName(const char* lead, const char* name, char* out, size_t size);

// The C library's time(), and the clock behind Seconds(): CalendarSeconds
// until a test puts its own in.
int64_t CalendarSeconds();
extern std::atomic<int64_t (*)()> secondsClock;
// The clock behind TickCount(): SystemTick until a test puts its own in.
extern std::atomic<uint32_t (*)()> tickClock;
// The version SocketStartup reports instead of the library's; 0: the library's.
extern std::atomic<uint16_t> grantedVersion;
// The send behind SocketSend: SystemSend until a test caps sends.
extern std::atomic<int (*)(Socket, const void*, int)> socketSend;

// Starts a child process once ChildStart has checked its arguments (argv[0]
// exists, the input fits a pipe). A failure leaves its reason in error.
Child StartChild(const char* const* argv, size_t argc, const char* input, size_t inputSize, char* error,
                 size_t errorSize);

}  // namespace cn::platform::port
