#pragma once
// Hooks of the operating-system seam that only tests use: they make the seam
// behave as a clock, a socket library, a congested socket, a hostile process
// or a missing provider would, so that the module's answer to each can be
// tested with real peers. No module code includes this header; a hook left
// unused costs the calls of platform/platform.h nothing.

#include <cstdint>

#include "platform/platform.h"

namespace cn::platform {

// Replaces the seconds clock behind Seconds() with fn (null restores the real
// clock).
void SetSecondsClockForTest(int64_t (*fn)());

// Makes the next SocketStartup grant `version` instead of 2.2 (0 restores the
// normal behaviour).
void SetSocketVersionForTest(uint16_t version);

// Each later SocketSend on the calling thread hands at most maxBytes to the
// system, as a congested socket would (0 removes the cap). The first cap
// makes every send of the process go through the capping send.
void SetSendLimitForTest(int maxBytes);

// Writes owner into the lock's word as a hostile process sharing it could (on
// POSIX the word lives in the shared object). False where no process can
// reach it (Windows keeps its mutexes in the kernel).
bool SpoilNamedLockForTest(NamedLock lock, int owner);

// Number of web sessions and requests open now in the process.
int WebOpenHandles();

// The NTLM provider library to load instead of the system's (null restores
// it).
void SetNtlmLibraryForTest(const char* name);

}  // namespace cn::platform
