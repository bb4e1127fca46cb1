// The six attempts of the HTTP tunnel, each on a new connection to the proxy.
#include "proxy/http.h"

namespace {
typedef bool (*Attempt)(cn::platform::Socket, const SockAddrIn&, const proxycfg_tunnel&, int);
}

int HttpTunnelConnect(cn::platform::Socket& sock, const SockAddrIn& server,
                      const proxycfg_tunnel& block) {
  static const Attempt kAttempts[3] = {HttpConnectPlain, HttpConnectBasic, HttpConnectNtlm};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      // A refused attempt may leave the proxy's connection in any state.
      cn::platform::SocketClose(sock);
      sock = cn::platform::SocketTcp();
      if (sock == cn::platform::kInvalidSocket) return 0;
    }
    if (kAttempts[i / 2](sock, server, block, i % 2)) return i + 1;
  }
  cn::platform::SocketClose(sock);
  sock = cn::platform::SocketTcp();
  return 0;
}
