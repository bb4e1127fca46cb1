// The HTTP CONNECT tunnel: what every attempt does (connect to the proxy,
// send a request, read one reply and judge it by its status code), the
// attempts without authentication and with Basic, and the six attempts in
// their order, each on a new connection to the proxy.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "proxy/proxy.h"

namespace cn::proxy {

bool HttpConnectToProxy(cn::platform::Socket s, const proxycfg_tunnel& block) {
  return ConnectBounded(s, block.ip, block.port) == 0;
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
  if (WaitReadableBounded(s, ProxyReadTimeout()) != 1) return false;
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

// Judging a proxy's reply by the code of its status line.
namespace {
const int kStatusCap = 100000;  // no real code is this long; stops overflow
}

int ParseHttpStatus(char* reply) {
  if (!reply) return 0;
  char* p = reply;
  while (*p && *p != ' ') ++p;
  if (*p != ' ') return 0;
  ++p;
  char* end = p;
  while (*end && *end != ' ' && *end != '\r' && *end != '\n') ++end;
  int code = 0;
  for (char* d = p; d < end && *d >= '0' && *d <= '9'; ++d) {
    code = code * 10 + (*d - '0');
    if (code >= kStatusCap) {
      code = kStatusCap;
      break;
    }
  }
  *end = '\0';
  NoteHttpStatus(code);
  return code;
}

bool HttpConnectPlain(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag) {
  if (!HttpConnectToProxy(s, block)) return false;
  char address[16];
  snprintf(address, sizeof address, "%s", cn::platform::AddressToDotted(server.addr));
  char request[kHttpRequestSize];
  int n = snprintf(request, sizeof request,
                   "CONNECT %s:%d HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
                   "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n",
                   address, HttpAttemptPort(server, portFlag));
  if (n < 0 || n >= kHttpRequestSize) return false;
  if (!HttpSendText(s, request)) return false;
  if (!HttpReadReply(s, request)) return false;
  return ParseHttpStatus(request) == 200;
}

namespace {
// The Basic attempt proper; the caller wipes the buffers that held the secret.
bool BasicAttempt(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag,
                  char* credentials, char* encoded, char* request) {
  // The fields are 256 bytes and need not end in a NUL: bound every read.
  int n = snprintf(credentials, kBasicCredentialsSize, "%.*s:%.*s",
                   static_cast<int>(strnlen(block.user, sizeof block.user)), block.user,
                   static_cast<int>(strnlen(block.password, sizeof block.password)), block.password);
  // Credentials that do not fit the 128-byte text fail the attempt rather
  // than being sent cut.
  if (n < 0 || n >= kBasicCredentialsSize) return false;
  int size = kHttpRequestSize;
  if (!Base64Encode(reinterpret_cast<const uint8_t*>(credentials), n, encoded, size)) return false;
  if (!HttpConnectToProxy(s, block)) return false;
  char address[16];
  snprintf(address, sizeof address, "%s", cn::platform::AddressToDotted(server.addr));
  n = snprintf(request, kHttpRequestSize,
               "CONNECT %s:%d HTTP/1.1\r\nProxy-Authorization: Basic %s\r\nAccept: */*\r\n"
               "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n",
               address, HttpAttemptPort(server, portFlag), encoded);
  if (n < 0 || n >= kHttpRequestSize) return false;
  bool sent = HttpSendText(s, request);
  cn::platform::WipeSecret(request, kHttpRequestSize);
  if (!sent || !HttpReadReply(s, request)) return false;
  return ParseHttpStatus(request) == 200;
}
}  // namespace

bool HttpConnectBasic(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag) {
  char credentials[kBasicCredentialsSize];
  char encoded[kHttpRequestSize];
  char request[kHttpRequestSize];
  bool ok = BasicAttempt(s, server, block, portFlag, credentials, encoded, request);
  cn::platform::WipeSecret(credentials, sizeof credentials);
  cn::platform::WipeSecret(encoded, sizeof encoded);
  cn::platform::WipeSecret(request, sizeof request);
  return ok;
}

namespace {
typedef bool (*Attempt)(cn::platform::Socket, const SockAddrIn&, const proxycfg_tunnel&, int);
}

int HttpTunnelConnect(cn::platform::Socket& sock, const SockAddrIn& server, const proxycfg_tunnel& block) {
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

}  // namespace cn::proxy
