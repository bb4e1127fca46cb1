// NTLM proxy authentication: finding the challenge in a proxy's 407 reply,
// the three NTLM steps over the platform's NTLM provider, and the tunnel
// attempt they serve: two requests over one kept-alive connection, the second
// answering the proxy's challenge.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "proxy/proxy.h"

namespace cn::proxy {

bool FindNtlmChallenge(const char* reply, const char** begin, int* length) {
  if (!reply || !begin || !length) return false;
  static const char kHeader[] = "Proxy-Authenticate: NTLM ";
  const char* start = strstr(reply, kHeader);
  if (!start) return false;
  start += sizeof kHeader - 1;
  const char* end = start;
  while (*end && *end != ' ' && *end != '\r' && *end != '\n') ++end;
  // A challenge cut off by the end of what was read may be incomplete.
  if (*end == '\0') return false;
  *begin = start;
  *length = static_cast<int>(end - start);
  return true;
}

namespace {
const size_t kTokenSize = 1024;
}

NtlmSession::~NtlmSession() {
  if (handle) cn::platform::NtlmClose(handle);
}

bool NtlmAcquireCredentials(NtlmSession& session, const char* user, const char* password, const char* domain,
                            const char* target) {
  if (!user || !password || !domain || !target) return false;
  if (session.handle) cn::platform::NtlmClose(session.handle);
  session.handle = cn::platform::NtlmOpen();
  if (!session.handle) return false;
  return cn::platform::NtlmAcquire(session.handle, user, password, domain, target);
}

bool NtlmNegotiateToken(NtlmSession& session, char* out, int& size) {
  if (!session.handle || !out) return false;
  uint8_t token[kTokenSize];
  size_t len = 0;
  bool ok = cn::platform::NtlmFirstToken(session.handle, token, sizeof token, &len) &&
            Base64Encode(token, static_cast<int>(len), out, size);
  cn::platform::WipeSecret(token, sizeof token);
  return ok;
}

bool NtlmAuthenticateToken(NtlmSession& session, const char* reply, char* out, int& size) {
  if (!session.handle || !out) return false;
  const char* text = nullptr;
  int textLen = 0;
  if (!FindNtlmChallenge(reply, &text, &textLen)) return false;
  uint8_t challenge[kTokenSize];
  int challengeLen = sizeof challenge;
  if (!Base64Decode(text, textLen, challenge, challengeLen)) return false;
  uint8_t token[kTokenSize];
  size_t len = 0;
  bool ok = cn::platform::NtlmAnswerChallenge(session.handle, challenge, static_cast<size_t>(challengeLen), token,
                                              sizeof token, &len) &&
            Base64Encode(token, static_cast<int>(len), out, size);
  cn::platform::WipeSecret(token, sizeof token);
  return ok;
}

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

bool SendNtlmRequest(cn::platform::Socket s, const char* address, int port, const char* token, char* request) {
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

// The NTLM attempt proper; the caller wipes the buffers that held the secret.
bool NtlmAttempt(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag,
                 Buffers& b) {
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
  if (!SendNtlmRequest(s, address, HttpAttemptPort(server, portFlag), b.token, b.request)) return false;
  if (!HttpReadReply(s, b.request)) return false;
  return ParseHttpStatus(b.request) == 200;
}
}  // namespace

bool HttpConnectNtlm(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag) {
  Buffers b;
  bool ok = NtlmAttempt(s, server, block, portFlag, b);
  cn::platform::WipeSecret(&b, sizeof b);
  return ok;
}

}  // namespace cn::proxy
