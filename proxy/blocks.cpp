// The two socket routines every handshake stands on.
#include "proxy/proxy.h"
#include "proxy/wait.h"

int SendBlock(cn::platform::Socket s, const char* data, int len) {
  if (!data || len < 0) return 0;
  // One send: a partial send is a failure, there is no second send for the rest.
  int n = cn::platform::SocketSend(s, data, len);
  return n >= len ? 1 : 0;
}

int RecvBlock(cn::platform::Socket s, char* buf, int& len, uint32_t budgetMs) {
  if (!buf || len < 0) {
    len = -1;
    return 0;
  }
  const int wanted = len;
  const uint32_t deadline = cn::platform::TickCount() + budgetMs;
  int obtained = 0;
  while (obtained < wanted) {
    // A proxy that accepts and never answers must not hold the thread: the
    // read waits at most the read time-out, and an expiry is a failed read.
    int ready = proxy::WaitReadableBounded(s, ProxyReadTimeout());
    int n = ready == 1 ? cn::platform::SocketRecv(s, buf + obtained, wanted - obtained) : -1;
    if (n <= 0) {
      len = n < 0 ? -1 : 0;
      return 0;
    }
    obtained += n;
    if (static_cast<int32_t>(cn::platform::TickCount() - deadline) >= 0) break;
  }
  if (obtained == wanted) return 1;
  len = obtained;
  return 0;
}
