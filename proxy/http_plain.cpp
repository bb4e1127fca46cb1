// Tunnel attempt without authentication.
#include <cstdio>
#include <cstring>

#include "proxy/http.h"

// Makes one unauthenticated CONNECT attempt on s and succeeds only on a 200 reply; s is never
// closed here, whatever the outcome.
bool HttpConnectPlain(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
                      int portFlag) {
  if (!HttpConnectToProxy(s, block)) return false;
  char address[16];
  snprintf(address, sizeof address, "%s", cn::platform::AddressToDotted(server.addr));
  char request[kHttpRequestSize];
  int n = snprintf(request, sizeof request,
                   "CONNECT %s:%d HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
                   "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n",
                   address, HttpAttemptPort(server, portFlag));
  // snprintf returns the untruncated length, so 1024 already means a character was lost to the
  // NUL.
  if (n < 0 || n >= kHttpRequestSize) return false;
  if (!HttpSendText(s, request)) return false;
  // The reply replaces the request in the same buffer.
  if (!HttpReadReply(s, request)) return false;
  return ParseHttpStatus(request) == 200;
}
