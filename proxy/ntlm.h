#pragma once
// The NTLM steps of the HTTP tunnel. The state of one exchange (credentials,
// context) lives in an NtlmSession owned by the attempt and is released when
// the attempt ends, so attempts on different threads never share it.
#include "platform/platform.h"

class NtlmSession {
 public:
  NtlmSession() = default;
  ~NtlmSession();
  NtlmSession(const NtlmSession&) = delete;
  NtlmSession& operator=(const NtlmSession&) = delete;
  cn::platform::NtlmHandle handle = nullptr;
};

// Acquires outbound credentials for domain\user with password towards the
// service target (e.g. "HTTP@10.0.0.1"). False when the provider or its NTLM
// mechanism is missing or refuses them.
bool NtlmAcquireCredentials(NtlmSession& session, const char* user, const char* password,
                            const char* domain, const char* target);

// The first token, Base64-encoded into out. size: in, the capacity; out, the
// characters written. False on failure or when it does not fit with its NUL.
bool NtlmNegotiateToken(NtlmSession& session, char* out, int& size);

// Finds the challenge in the proxy's reply text and answers it, Base64-encoded
// into out as above. False when there is no challenge or the provider refuses.
bool NtlmAuthenticateToken(NtlmSession& session, const char* reply, char* out, int& size);

// Finds the challenge text after "Proxy-Authenticate: NTLM " in reply; it ends
// before the first space, carriage return or line feed. False when there is
// no such header, or when the text ends before a delimiter follows.
bool FindNtlmChallenge(const char* reply, const char** begin, int* length);
