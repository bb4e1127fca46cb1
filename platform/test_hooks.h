#pragma once
// Hooks of the operating-system seam that only tests use: they make the seam
// behave as a clock, a socket library, a congested socket, a hostile process
// or a missing provider would, so that the module's answer to each can be
// tested with real peers. No module code includes this header; a hook left
// unused costs the calls of platform/platform.h nothing.

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace cn::platform {

// Replaces the seconds clock behind Seconds() with fn (null restores the real
// clock).
void SetSecondsClockForTest(int64_t (*fn)());

// Replaces the millisecond tick behind TickCount() with fn (null restores the
// system's tick), so that a test can put the tick just before its wrap at 32
// bits, hold it or move it on. SystemTickForTest() is the system's own tick,
// for a clock that follows it at an offset.
void SetTickClockForTest(uint32_t (*fn)());
uint32_t SystemTickForTest();

// Makes the next SocketStartup grant `version` instead of 2.2 (0 restores the
// normal behaviour).
void SetSocketVersionForTest(uint16_t version);

// Each later SocketSend on the calling thread hands at most maxBytes to the
// system, as a congested socket would (0 removes the cap). The first cap
// makes every send of the process go through the capping send.
void SetSendLimitForTest(int maxBytes);

// What a hostile process that opens a named object (the prefix applies) can
// do to it: shrink or grow it to size bytes, remove its name, or keep
// writing the n bytes at `bytes` at offset `at` for ms milliseconds (false
// when the object is shorter). False where no process can (Windows: a
// mapping keeps its size and its name while a handle is open, and a mutex
// has no bytes).
bool ResizeSharedObjectForTest(const char* name, size_t size);
bool RemoveSharedObjectForTest(const char* name);
bool ScribbleSharedObjectForTest(const char* name, size_t at, const void* bytes, size_t n, int ms);

// Number of web sessions and requests open now in the process.
int WebOpenHandles();

// The NTLM provider library to load instead of the system's (null restores
// it).
void SetNtlmLibraryForTest(const char* name);

}  // namespace cn::platform
