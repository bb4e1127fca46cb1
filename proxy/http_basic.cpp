// Tunnel attempt with Basic proxy authentication.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "proxy/base64.h"
#include "proxy/http.h"

namespace {
// The attempt proper; the caller wipes the buffers that held the secret.
bool Attempt(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
             int portFlag, char* credentials, char* encoded, char* request) {
  // The fields are 256 bytes and need not end in a NUL: bound every read.
  int n = snprintf(credentials, kBasicCredentialsSize, "%.*s:%.*s",
                   static_cast<int>(strnlen(block.user, sizeof block.user)), block.user,
                   static_cast<int>(strnlen(block.password, sizeof block.password)),
                   block.password);
  // Credentials that do not fit the 128-byte text fail the attempt rather
  // than being sent cut.
  if (n < 0 || n >= kBasicCredentialsSize) return false;
  int size = kHttpRequestSize;
  if (!Base64Encode(reinterpret_cast<const uint8_t*>(credentials), n, encoded, size))
    return false;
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

bool HttpConnectBasic(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
                      int portFlag) {
  char credentials[kBasicCredentialsSize];
  char encoded[kHttpRequestSize];
  char request[kHttpRequestSize];
  bool ok = Attempt(s, server, block, portFlag, credentials, encoded, request);
  cn::platform::WipeSecret(credentials, sizeof credentials);
  cn::platform::WipeSecret(encoded, sizeof encoded);
  cn::platform::WipeSecret(request, sizeof request);
  return ok;
}
