// Tunnel attempt with NTLM proxy authentication: two requests over one
// kept-alive connection, the second answering the proxy's challenge.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "proxy/http.h"
#include "proxy/ntlm.h"

namespace {
const char kNtlmRequest[] =
    "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\nProxy-Authorization: NTLM %s\r\nAccept: */*\r\n"
    "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";

// Copies a 256-byte field into a 64-byte buffer; false when it is longer than
// 63 characters (the attempt then fails rather than sending a cut secret).
bool CopyField(const char* field, size_t fieldSize, char* out) {
  memset(out, 0, kNtlmFieldSize);
  size_t n = strnlen(field, fieldSize);
  if (n > static_cast<size_t>(kNtlmFieldSize - 1)) return false;
  memcpy(out, field, n);
  return true;
}

bool SendNtlmRequest(cn::platform::Socket s, const char* address, int port, const char* token,
                     char* request) {
  int n = snprintf(request, kHttpRequestSize, kNtlmRequest, address, port, address, port, token);
  if (n < 0 || n >= kHttpRequestSize) return false;
  return HttpSendText(s, request);
}

struct Buffers {
  char user[kNtlmFieldSize];
  char password[kNtlmFieldSize];
  char domain[kNtlmFieldSize];
  char token[kHttpRequestSize];
  char request[kHttpRequestSize];
};

bool Attempt(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
             int portFlag, Buffers& b) {
  if (!HttpConnectToProxy(s, block)) return false;
  if (!CopyField(block.user, sizeof block.user, b.user) ||
      !CopyField(block.password, sizeof block.password, b.password) ||
      !CopyField(block.domain, sizeof block.domain, b.domain))
    return false;

  char address[16];
  snprintf(address, sizeof address, "%s", cn::platform::AddressToDotted(server.addr));
  char target[32];
  snprintf(target, sizeof target, "HTTP@%s", cn::platform::AddressToDotted(block.ip));

  // Credentials and context belong to this attempt alone and are released
  // when it ends, whatever the outcome.
  NtlmSession session;
  if (!NtlmAcquireCredentials(session, b.user, b.password, b.domain, target)) return false;
  int size = kHttpRequestSize;
  if (!NtlmNegotiateToken(session, b.token, size)) return false;
  // The first request always names port 443; the second names the flag's.
  if (!SendNtlmRequest(s, address, 443, b.token, b.request)) return false;
  if (!HttpReadReply(s, b.request)) return false;
  size = kHttpRequestSize;
  if (!NtlmAuthenticateToken(session, b.request, b.token, size)) return false;
  if (!SendNtlmRequest(s, address, HttpAttemptPort(server, portFlag), b.token, b.request))
    return false;
  if (!HttpReadReply(s, b.request)) return false;
  return ParseHttpStatus(b.request) == 200;
}
}  // namespace

bool HttpConnectNtlm(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
                     int portFlag) {
  Buffers b;
  bool ok = Attempt(s, server, block, portFlag, b);
  cn::platform::WipeSecret(&b, sizeof b);
  return ok;
}
