#pragma once
// 32-bit word helpers shared by the cipher, MD5 and the random generator:
// loads and stores at any alignment in either byte order (memcpy and a byte
// swap, which the compiler turns into one load and a bswap; the network-order
// pair is the platform's), and a rotate.
// Internal to crypto/.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace cn::crypto {

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint32_t FromLe32(uint32_t v) { return __builtin_bswap32(v); }
#else
inline uint32_t FromLe32(uint32_t v) { return v; }
#endif

using cn::platform::LoadBe32;
using cn::platform::StoreBe32;

inline uint32_t LoadLe32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return FromLe32(v);
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
  v = FromLe32(v);
  std::memcpy(p, &v, 4);
}

}  // namespace cn::crypto
