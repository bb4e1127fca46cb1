// Names and dotted texts of IPv4 addresses, the same on every system: the
// lookup and inet_addr are the BSD socket interface of both, and the dotted
// text is formatted here, which needs no started socket library.
#include <cstring>

#include "platform/common/bsd_sockets.h"
#include "platform/platform.h"

namespace cn::platform {

namespace {
thread_local char t_dotted[16];
}  // namespace

bool ResolveHostName(const char* name, uint32_t* ipNetOrder) {
  if (!name) return false;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *ipNetOrder = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return true;
}

const char* AddressToDotted(uint32_t ipNetOrder) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&ipNetOrder);
  char* p = t_dotted;
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    if (i < 3) *p++ = '.';
  }
  *p = '\0';
  return t_dotted;
}

uint32_t DottedToAddress(const char* text) {
  if (!text) return 0xFFFFFFFFu;
  return inet_addr(text);
}

}  // namespace cn::platform
