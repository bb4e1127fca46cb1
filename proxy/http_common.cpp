// What every HTTP tunnel attempt does: connect to the proxy, send a request,
// read one reply.
#include <cstring>

#include "proxy/http.h"
#include "proxy/wait.h"

bool HttpConnectToProxy(platform::Socket s, const proxycfg_tunnel& block) {
  return proxy::ConnectBounded(s, block.ip, block.port) == 0;
}

bool HttpSendText(platform::Socket s, const char* text) {
  return SendBlock(s, text, static_cast<int>(strlen(text))) != 0;
}

bool HttpReadReply(platform::Socket s, char* buf) {
  memset(buf, 0, kHttpRequestSize);
  // One read, one byte short of the buffer, so the reply text always ends in
  // a NUL inside it however much the proxy sent.
  int got = kHttpRequestSize - 1;
  RecvBlock(s, buf, got, 0);
  return got > 0;
}

int HttpAttemptPort(const SockAddrIn& server, int portFlag) {
  return portFlag ? 443 : platform::NetToHost16(server.port);
}
