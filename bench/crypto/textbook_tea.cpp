// The anchor for the block cipher: TEA as its authors print it, on native
// 32-bit words with no byte-order conversion, run for 16 cycles. Kept in its
// own file so that, like EncryptBlock, it is an out-of-line call.
#include <cstdint>

void TextbookTea16(uint32_t* v, const uint32_t* k) {
  uint32_t v0 = v[0], v1 = v[1], sum = 0;
  const uint32_t delta = 0x9E3779B9;
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
  for (int i = 0; i < 16; i++) {
    sum += delta;
    v0 += ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
    v1 += ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
  }
  v[0] = v0;
  v[1] = v1;
}
