// Host-name resolution and socket addresses of the two socket clients.
#include <cstring>

#include "proxy/proxy.h"

const char* ResolveHost(const char* host) {
  if (!host) return nullptr;
  // Text that starts with a digit is taken to be a dotted address already.
  if (host[0] >= '0' && host[0] <= '9') return host;
  uint32_t ip = 0;
  if (!cn::platform::ResolveHostName(host, &ip)) return nullptr;
  return cn::platform::AddressToDotted(ip);
}

SockAddrIn MakeSockAddrIn(uint32_t ipNetOrder, uint16_t portHostOrder) {
  SockAddrIn a;
  memset(&a, 0, sizeof a);
  a.family = kAddressFamilyIPv4;
  a.port = cn::platform::HostToNet16(portHostOrder);
  a.addr = ipNetOrder;
  return a;
}
