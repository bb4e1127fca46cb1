// The key under which the client encrypts every request body. It travels in
// clear in the request, so it protects nothing secret; it is still a setting,
// so that a server expecting another key can be met without a rebuild.
#include <cstring>

#include "cn/login.h"

namespace {
// Assembled from byte constants rather than held as a text literal.
unsigned char g_bodyKey[16] = {0x4B, 0x49, 0x56, 0x2D, 0x4C, 0x6F, 0x67, 0x69,
                               0x6E, 0x2D, 0x42, 0x6F, 0x64, 0x79, 0x30, 0x31};
}  // namespace

void CLoginSocket::SetBodyKey(const unsigned char key[16]) {
  if (key) memcpy(g_bodyKey, key, sizeof g_bodyKey);
}

void CLoginSocket::GetBodyKey(unsigned char out[16]) {
  if (out) memcpy(out, g_bodyKey, sizeof g_bodyKey);
}
