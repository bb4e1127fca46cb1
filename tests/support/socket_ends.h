#pragma once
// How a test's own peer ends a loopback connection: after the other end's
// system has taken every byte sent, and with a reset instead of the orderly
// close. A side per system (tests/support/posix/, tests/support/win32/).
#include "platform/platform.h"

namespace testsupport {

// Waits up to timeoutMs until the other end has acknowledged every byte sent
// on s (they are in its system's buffers). False on time-out, or where the
// system does not tell (Windows).
bool WaitAllAcknowledged(cn::platform::Socket s, int timeoutMs);

// Makes the close of s a reset (a zero linger time). False on failure.
bool ResetOnClose(cn::platform::Socket s);

}  // namespace testsupport
