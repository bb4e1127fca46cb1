// When a test's peer may end a loopback connection, on Windows (socket_ends.h).
#include "tests/support/socket_ends.h"

namespace testsupport {

// Windows tells no count of the bytes the peer has not acknowledged.
bool WaitAllAcknowledged(cn::platform::Socket, int) { return false; }

}  // namespace testsupport
