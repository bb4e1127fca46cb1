#pragma once
// Word-level core of the block cipher and the big-endian loads and stores
// shared by the block functions and the padded mode. Internal to crypto/.

#include <cstdint>
#include <cstring>

#include "crypto/words.h"

namespace cn::crypto {

const uint32_t kDelta = 0x9E3779B9u;
const int kCycles = 16;
// The decryption sum starts where 16 encryption cycles leave it.
const uint32_t kDecryptSum = static_cast<uint32_t>(kDelta * static_cast<uint32_t>(kCycles));
static_assert(kDecryptSum == 0xE3779B90u, "16 cycles of the delta");

// The four key words, converted once per call and kept in registers.
struct KeyWords {
  uint32_t k0, k1, k2, k3;
};

inline KeyWords LoadKey(const unsigned char* key) {
  return KeyWords{LoadBe32(key), LoadBe32(key + 4), LoadBe32(key + 8), LoadBe32(key + 12)};
}

// 16 cycles on the block words y (bytes 0-3) and z (bytes 4-7). W is a
// 32-bit word, or a vector of such words (one chain a lane) where several
// chains run side by side (padded_many.cpp).
template <typename W>
inline void EncryptWords(W& y, W& z, const KeyWords& k) {
  W a = y, b = z;
  uint32_t sum = 0;
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC unroll 16
#elif defined(__clang__)
#  pragma unroll
#endif
  for (int i = 0; i < kCycles; ++i) {
    sum += kDelta;
    a += ((b << 4) + k.k0) ^ (b + sum) ^ ((b >> 5) + k.k1);
    b += ((a << 4) + k.k2) ^ (a + sum) ^ ((a >> 5) + k.k3);
  }
  y = a;
  z = b;
}

template <typename W>
inline void DecryptWords(W& y, W& z, const KeyWords& k) {
  W a = y, b = z;
  uint32_t sum = kDecryptSum;
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC unroll 16
#elif defined(__clang__)
#  pragma unroll
#endif
  for (int i = 0; i < kCycles; ++i) {
    b -= ((a << 4) + k.k2) ^ (a + sum) ^ ((a >> 5) + k.k3);
    a -= ((b << 4) + k.k0) ^ (b + sum) ^ ((b >> 5) + k.k1);
    sum -= kDelta;
  }
  y = a;
  z = b;
}

}  // namespace cn::crypto
