// ProxyConnect: a fresh socket, connected directly or through the proxy that
// the caller's settings name; with the host-name resolution before it, the
// bounded waits every step is made of and the two socket routines every
// handshake stands on.
#include <cstring>

#include "proxy/proxy.h"

namespace cn::proxy {

// Host-name resolution and socket addresses of the two socket clients.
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

// Waits in slices: the handshakes use blocking sockets, but no wait may hold
// the connecting thread longer than its bound or past an abort request.
namespace {
// Waits for readiness of s (readable or writable) within timeoutMs.
int WaitBounded(cn::platform::Socket s, bool forWrite, uint32_t timeoutMs) {
  uint32_t start = cn::platform::TickCount();
  for (;;) {
    if (AbortRequested()) return 0;
    uint32_t elapsed = cn::platform::TickCount() - start;
    if (elapsed >= timeoutMs) return 0;
    uint32_t slice = timeoutMs - elapsed < kWaitSliceMs ? timeoutMs - elapsed : kWaitSliceMs;
    long us = static_cast<long>(slice) * 1000;
    int r = forWrite ? cn::platform::SocketWaitWritable(s, us) : cn::platform::SocketWaitReadable(s, us);
    if (r != 0) return r;
  }
}
}  // namespace

int ConnectBounded(cn::platform::Socket s, uint32_t ipNetOrder, uint16_t port) {
  if (s == cn::platform::kInvalidSocket) return -1;
  if (cn::platform::SocketSetNonBlocking(s, true) != 0) return -1;
  int result = -1;
  int r = cn::platform::SocketConnectStart(s, ipNetOrder, port);
  if (r == 0) {
    result = 0;
  } else if (r == 1) {
    int ready = WaitBounded(s, true, ProxyConnectTimeout());
    if (ready == 1) {
      int err = cn::platform::SocketConnectResult(s);
      if (err == 0)
        result = 0;
      else
        NoteSocketError(err);
    } else if (ready == 0) {
      if (!AbortRequested()) NoteTimedOut();
    } else {
      NoteSocketError(cn::platform::SocketLastError());
    }
  } else {
    NoteSocketError(cn::platform::SocketLastError());
  }
  if (cn::platform::SocketSetNonBlocking(s, false) != 0) return -1;
  return result;
}

int WaitReadableBounded(cn::platform::Socket s, uint32_t timeoutMs) { return WaitBounded(s, false, timeoutMs); }

// The two socket routines every handshake stands on.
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
    int ready = WaitReadableBounded(s, ProxyReadTimeout());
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

namespace {
// Installs a thread's abort check for one call and restores the one before.
class ScopedAbortCheck {
 public:
  ScopedAbortCheck(ProxyAbortCheck check, void* context) {
    CurrentAbortCheck(&before_, &beforeContext_);
    SetThreadProxyAbortCheck(check, context);
  }
  ~ScopedAbortCheck() { SetThreadProxyAbortCheck(before_, beforeContext_); }

 private:
  ProxyAbortCheck before_ = nullptr;
  void* beforeContext_ = nullptr;
};

int32_t Dispatch(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen, const proxycfg* cfg) {
  ResetFailure();
  if (sock != cn::platform::kInvalidSocket) cn::platform::SocketClose(sock);
  sock = cn::platform::SocketTcp();
  if (sock == cn::platform::kInvalidSocket) return PROXY_ERR_NO_SOCKET;
  // No settings mean what an all-zero record means: a direct connection.
  static const proxycfg kDirect = {};
  if (!cfg) cfg = &kDirect;
  if (!addr || addrLen < static_cast<int>(sizeof(SockAddrIn)) || addr->family != kAddressFamilyIPv4)
    return PROXY_ERR_DIRECT;
  switch (cfg->type) {
    case PROXY_TYPE_DIRECT:
      return ConnectBounded(sock, addr->addr, cn::platform::NetToHost16(addr->port)) == 0 ? PROXY_OK : PROXY_ERR_DIRECT;
    case PROXY_TYPE_SOCKS5:
      return Socks5Connect(sock, *addr, cfg->socks5);
    case PROXY_TYPE_HTTP:
      return HttpTunnelConnect(sock, *addr, cfg->tunnel) > 0 ? PROXY_OK : PROXY_ERR_HTTP_TUNNEL;
    case PROXY_TYPE_SOCKS4:
      return Socks4Connect(sock, *addr, cfg->socks4);
    default:
      return PROXY_ERR_BAD_TYPE;
  }
}
}  // namespace

int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen, const proxycfg* cfg) {
  return Dispatch(sock, addr, addrLen, cfg);
}

int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen, const proxycfg* cfg,
                     ProxyAbortCheck shouldAbort, void* context) {
  ScopedAbortCheck scope(shouldAbort, context);
  return Dispatch(sock, addr, addrLen, cfg);
}

}  // namespace cn::proxy
