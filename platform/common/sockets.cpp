// The socket calls whose logic is the same on every system: the version a
// start reports, the send behind SocketSend, and a socket's port and ends.
#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

std::atomic<uint16_t> port::grantedVersion{0};
std::atomic<int (*)(Socket, const void*, int)> port::socketSend{&port::SystemSend};

int SocketStartup(uint16_t requested, uint16_t* granted) {
  uint16_t version = 0;
  const int rc = port::StartSockets(requested, &version);
  if (rc != 0) return rc;
  const uint16_t forced = port::grantedVersion.load();
  if (granted) *granted = forced ? forced : version;
  return 0;
}

int SocketClose(Socket s) { return s == kInvalidSocket ? 0 : port::CloseSocket(s); }

// One load and a direct call of the system's send while no test caps sends.
int SocketSend(Socket s, const void* data, int len) {
  return port::socketSend.load(std::memory_order_relaxed)(s, data, len);
}

uint16_t SocketLocalPort(Socket s) {
  uint32_t ip = 0;
  uint16_t port = 0;
  return port::SocketEndpoint(s, false, &ip, &port) ? NetToHost16(port) : 0;
}

uint32_t SocketPeerAddress(Socket s) {
  uint32_t ip = 0;
  uint16_t port = 0;
  return port::SocketEndpoint(s, true, &ip, &port) ? ip : 0;
}

bool SocketEnd(Socket s, bool peer, uint32_t* ipNetOrder, uint16_t* port) {
  uint16_t portNetOrder = 0;
  if (!ipNetOrder || !port || !port::SocketEndpoint(s, peer, ipNetOrder, &portNetOrder)) return false;
  *port = NetToHost16(portNetOrder);
  return true;
}

}  // namespace cn::platform
