// ProxyConnect: a fresh socket, connected directly or through the proxy that
// the caller's settings name.
#include "proxy/http.h"
#include "proxy/proxy.h"
#include "proxy/socks.h"
#include "proxy/wait.h"

namespace {
// Installs a thread's abort check for one call and restores the one before.
class ScopedAbortCheck {
 public:
  ScopedAbortCheck(ProxyAbortCheck check, void* context) {
    proxy::CurrentAbortCheck(&before_, &beforeContext_);
    SetThreadProxyAbortCheck(check, context);
  }
  ~ScopedAbortCheck() { SetThreadProxyAbortCheck(before_, beforeContext_); }

 private:
  ProxyAbortCheck before_ = nullptr;
  void* beforeContext_ = nullptr;
};

int32_t Dispatch(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen,
                 const proxycfg* cfg) {
  proxy::ResetFailure();
  if (sock != cn::platform::kInvalidSocket) cn::platform::SocketClose(sock);
  sock = cn::platform::SocketTcp();
  if (sock == cn::platform::kInvalidSocket) return PROXY_ERR_NO_SOCKET;
  // No settings mean what an all-zero record means: a direct connection.
  static const proxycfg kDirect = {};
  if (!cfg) cfg = &kDirect;
  if (!addr || addrLen < static_cast<int>(sizeof(SockAddrIn)) ||
      addr->family != kAddressFamilyIPv4)
    return PROXY_ERR_DIRECT;
  switch (cfg->type) {
    case PROXY_TYPE_DIRECT:
      return proxy::ConnectBounded(sock, addr->addr, cn::platform::NetToHost16(addr->port)) == 0
                 ? PROXY_OK
                 : PROXY_ERR_DIRECT;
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

int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen,
                     const proxycfg* cfg) {
  return Dispatch(sock, addr, addrLen, cfg);
}

int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen,
                     const proxycfg* cfg, ProxyAbortCheck shouldAbort, void* context) {
  ScopedAbortCheck scope(shouldAbort, context);
  return Dispatch(sock, addr, addrLen, cfg);
}
