// ChaCha20 block function: the "expand 32-byte k" constants, key, counter and
// nonce as sixteen little-endian words, ten double rounds, then the input
// added back.
#include "crypto/chacha20.h"

#include <cstring>

#include "crypto/words.h"

namespace cn::crypto {
namespace {

// Expands to bare statements that update all four words in place and name each argument
// repeatedly, so pass plain variables and keep each use inside braces.
#define CN_QR(a, b, c, d) \
  a += b;                 \
  d ^= a;                 \
  d = Rotl(d, 16);        \
  c += d;                 \
  b ^= c;                 \
  b = Rotl(b, 12);        \
  a += b;                 \
  d ^= a;                 \
  d = Rotl(d, 8);         \
  c += d;                 \
  b ^= c;                 \
  b = Rotl(b, 7);

}  // namespace

void ChaCha20Block(const unsigned char* key, uint32_t counter, const unsigned char* nonce, unsigned char* out) {
  uint32_t in[16];
  // The ASCII bytes "expa" (65 78 70 61) read little-endian give 0x61707865.
  in[0] = 0x61707865;
  in[1] = 0x3320646e;
  in[2] = 0x79622d32;
  in[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) in[4 + i] = LoadLe32(key + 4 * i);
  // Nothing here advances the counter: repeating it under one key and nonce repeats the same 64
  // bytes.
  in[12] = counter;
  for (int i = 0; i < 3; ++i) in[13 + i] = LoadLe32(nonce + 4 * i);

  uint32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7], x8 = in[8],
           x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12], x13 = in[13], x14 = in[14], x15 = in[15];
  for (int i = 0; i < 10; ++i) {
    // Four column mixes, then four diagonal ones; within each four no word is shared, so their
    // order is free.
    CN_QR(x0, x4, x8, x12)
    CN_QR(x1, x5, x9, x13)
    CN_QR(x2, x6, x10, x14)
    CN_QR(x3, x7, x11, x15)
    CN_QR(x0, x5, x10, x15)
    CN_QR(x1, x6, x11, x12)
    CN_QR(x2, x7, x8, x13)
    CN_QR(x3, x4, x9, x14)
  }
  const uint32_t x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  // The rounds alone can be run backwards; adding the input, modulo 2^32, prevents that.
  for (int i = 0; i < 16; ++i) StoreLe32(out + 4 * i, x[i] + in[i]);
}

}  // namespace cn::crypto
