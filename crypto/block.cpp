// The 64-bit block cipher: one block in, one block out.
#include "crypto/cipher.h"

#include "crypto/block_core.h"

namespace cn::crypto {

void EncryptBlock(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  const KeyWords k = LoadKey(key);
  // Both words are read before anything is written, so in == out is fine.
  uint32_t y = LoadBe32(in), z = LoadBe32(in + 4);
  EncryptWords(y, z, k);
  StoreBe32(out, y);
  StoreBe32(out + 4, z);
}

void DecryptBlock(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  const KeyWords k = LoadKey(key);
  uint32_t y = LoadBe32(in), z = LoadBe32(in + 4);
  DecryptWords(y, z, k);
  StoreBe32(out, y);
  StoreBe32(out + 4, z);
}

}  // namespace cn::crypto
