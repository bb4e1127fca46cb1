// What every HTTP tunnel attempt does: connect to the proxy, send a request,
// read one reply.
#include <cstring>

#include "proxy/http.h"
#include "proxy/wait.h"

bool HttpConnectToProxy(cn::platform::Socket s, const proxycfg_tunnel& block) {
  return proxy::ConnectBounded(s, block.ip, block.port) == 0;
}

bool HttpSendText(cn::platform::Socket s, const char* text) {
  return SendBlock(s, text, static_cast<int>(strlen(text))) != 0;
}

namespace {

// Length of the reply head up to and including its blank line, or 0 when the
// blank line is not among the n bytes.
int ReplyHeadLength(const char* text, int n) {
  for (int i = 0; i + 4 <= n; ++i)
    if (memcmp(text + i, "\r\n\r\n", 4) == 0) return i + 4;
  return 0;
}

}  // namespace

bool HttpReadReply(cn::platform::Socket s, char* buf) {
  memset(buf, 0, kHttpRequestSize);
  // One wait and one look at what the proxy has sent, one byte short of the
  // buffer, so the reply text always ends in a NUL inside it.
  if (proxy::WaitReadableBounded(s, ProxyReadTimeout()) != 1) return false;
  int seen = cn::platform::SocketPeek(s, buf, kHttpRequestSize - 1);
  if (seen <= 0) return false;
  // A 200 to CONNECT has no body: whatever follows its blank line is already
  // the server's own stream (a server that speaks first, as the game server
  // does with its key message, may be that quick), and it must stay in the
  // socket for the connection. Any other reply is taken whole, body and all,
  // as the next request on the same connection must not read it.
  int take = seen;
  char status[kHttpRequestSize];
  memcpy(status, buf, kHttpRequestSize);
  int head = ReplyHeadLength(buf, seen);
  if (head > 0 && ParseHttpStatus(status) == 200) take = head;
  memset(buf, 0, kHttpRequestSize);
  int got = take;
  RecvBlock(s, buf, got, 0);
  return got > 0;
}

int HttpAttemptPort(const SockAddrIn& server, int portFlag) {
  return portFlag ? 443 : cn::platform::NetToHost16(server.port);
}
