#pragma once
// ChaCha20 block function (20 rounds, 32-bit block counter, 96-bit nonce):
// the generator behind the padded mode's random bytes. Internal to crypto/.

#include <cstdint>

namespace cn::crypto {

// Writes the 64 keystream bytes of block `counter` under the 32-byte `key`
// and the 12-byte `nonce` to `out`.
void ChaCha20Block(const unsigned char* key, uint32_t counter, const unsigned char* nonce, unsigned char* out);

}  // namespace cn::crypto
