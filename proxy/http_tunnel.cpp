// The six attempts of the HTTP tunnel, each on a new connection to the proxy.
#include "proxy/http.h"

namespace {
typedef bool (*Attempt)(platform::Socket, const SockAddrIn&, const proxycfg_tunnel&, int);
}

int HttpTunnelConnect(platform::Socket& sock, const SockAddrIn& server,
                      const proxycfg_tunnel& block) {
  static const Attempt kAttempts[3] = {HttpConnectPlain, HttpConnectBasic, HttpConnectNtlm};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      // A refused attempt may leave the proxy's connection in any state.
      platform::SocketClose(sock);
      sock = platform::SocketTcp();
      if (sock == platform::kInvalidSocket) return 0;
    }
    if (kAttempts[i / 2](sock, server, block, i % 2)) return i + 1;
  }
  platform::SocketClose(sock);
  sock = platform::SocketTcp();
  return 0;
}
