// How a test's peer ends a loopback connection, on Windows (socket_ends.h).
#include "tests/support/socket_ends.h"

#include <winsock2.h>

namespace testsupport {

// Windows tells no count of the bytes the peer has not acknowledged.
bool WaitAllAcknowledged(cn::platform::Socket, int) { return false; }

bool ResetOnClose(cn::platform::Socket s) {
  linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) == 0;
}

}  // namespace testsupport
