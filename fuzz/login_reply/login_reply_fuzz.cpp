// Feeds arbitrary bytes to the login reply judge, both as the receive buffer
// (decrypted under a fixed key) and as an already decrypted reply body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "login/login_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The password key of the seed replies (MD5 of MD5 of "correct horse").
  static const unsigned char kKey[16] = {0x0E, 0x75, 0xE0, 0xCD, 0x51, 0x01, 0x65, 0x0B,
                                         0x2B, 0x98, 0x41, 0x19, 0x50, 0x95, 0x9F, 0xA6};
  if (size == 0) return 0;
  SKIVUserData rec;
  if (data[0] & 1) {
    // The rest is a decrypted body; a copy of its exact length lets the
    // sanitizer see any read past it.
    const size_t n = size - 1;
    unsigned char* body = new unsigned char[n ? n : 1];
    memcpy(body, data + 1, n);
    cn::login::DecodeReplyBody(body, static_cast<int>(n), &rec);
    delete[] body;
    return 0;
  }
  // The receive buffer always has its full size; what arrived is at its start.
  unsigned char buf[CLoginSocket::kBufferSize] = {};
  size_t n = size - 1;
  if (n > sizeof buf) n = sizeof buf;
  memcpy(buf, data + 1, n);
  const uint32_t seq = n >= 9 ? static_cast<uint32_t>((buf[7] << 8) | buf[8]) : 0;
  cn::login::JudgeReply(buf, static_cast<int>(n), seq, kKey, &rec);
  return 0;
}
