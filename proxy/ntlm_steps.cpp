// The three NTLM steps over the platform's NTLM provider.
#include <cstring>

#include "platform/platform.h"
#include "proxy/base64.h"
#include "proxy/http.h"
#include "proxy/ntlm.h"

namespace {
// Bounds the raw bytes. With a 1024-character out the text is the tighter limit: 765 bytes encode
// to 1020 characters plus NUL, but 766 need 1024 and leave no room for it.
const size_t kTokenSize = 1024;
}

NtlmSession::~NtlmSession() {
  if (handle) cn::platform::NtlmClose(handle);
}

bool NtlmAcquireCredentials(NtlmSession& session, const char* user, const char* password,
                            const char* domain, const char* target) {
  if (!user || !password || !domain || !target) return false;
  // A reused session must release its old handle before the next line overwrites it.
  if (session.handle) cn::platform::NtlmClose(session.handle);
  session.handle = cn::platform::NtlmOpen();
  if (!session.handle) return false;
  // On refusal the handle stays in the session, and the destructor closes it.
  return cn::platform::NtlmAcquire(session.handle, user, password, domain, target);
}

bool NtlmNegotiateToken(NtlmSession& session, char* out, int& size) {
  if (!session.handle || !out) return false;
  uint8_t token[kTokenSize];
  size_t len = 0;
  // The outcome is held in ok so that the token is wiped on failure too.
  bool ok = cn::platform::NtlmFirstToken(session.handle, token, sizeof token, &len) &&
            Base64Encode(token, static_cast<int>(len), out, size);
  cn::platform::WipeSecret(token, sizeof token);
  return ok;
}

// Needs the session that produced the first token, as its handle carries the exchange.
bool NtlmAuthenticateToken(NtlmSession& session, const char* reply, char* out, int& size) {
  if (!session.handle || !out) return false;
  const char* text = nullptr;
  int textLen = 0;
  // text points into reply and has no NUL of its own, so textLen must bound the decoding.
  if (!FindNtlmChallenge(reply, &text, &textLen)) return false;
  uint8_t challenge[kTokenSize];
  int challengeLen = sizeof challenge;
  if (!Base64Decode(text, textLen, challenge, challengeLen)) return false;
  uint8_t token[kTokenSize];
  size_t len = 0;
  bool ok = cn::platform::NtlmAnswerChallenge(session.handle, challenge,
                                          static_cast<size_t>(challengeLen), token, sizeof token,
                                          &len) &&
            Base64Encode(token, static_cast<int>(len), out, size);
  cn::platform::WipeSecret(token, sizeof token);
  return ok;
}
