// Finding the NTLM challenge in any 407 reply: what is found lies inside the
// reply text and is followed by a delimiter.
#include <cstring>

#include "proxy/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char reply[1024] = {0};
  size_t n = size < sizeof reply - 1 ? size : sizeof reply - 1;
  memcpy(reply, data, n);
  const char* begin = nullptr;
  int len = 0;
  if (cn::proxy::FindNtlmChallenge(reply, &begin, &len)) {
    size_t textLen = strlen(reply);
    if (begin < reply || begin + len >= reply + textLen) __builtin_trap();
    char end = begin[len];
    if (end != ' ' && end != '\r' && end != '\n') __builtin_trap();
  }
  return 0;
}
