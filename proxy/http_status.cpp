// Judging a proxy's reply by the code of its status line.
#include "proxy/http.h"
#include "proxy/wait.h"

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
  proxy::NoteHttpStatus(code);
  return code;
}
