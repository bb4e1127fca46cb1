// Finding the NTLM challenge in a proxy's 407 reply.
#include <cstring>

#include "proxy/ntlm.h"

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
