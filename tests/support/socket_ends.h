#pragma once
// When a test's own peer may end a loopback connection: once the other end's
// system has taken every byte sent. A side per system (tests/support/posix/,
// tests/support/win32/).
#include "platform/platform.h"

namespace testsupport {

// Waits up to timeoutMs until the other end has acknowledged every byte sent
// on s (they are in its system's buffers). False on time-out, or where the
// system does not tell (Windows).
bool WaitAllAcknowledged(cn::platform::Socket s, int timeoutMs);

}  // namespace testsupport
