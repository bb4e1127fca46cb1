#pragma once
// The byte steps of the codec's walk: copies of bytes and of numbers between
// host and wire order, the size fields of sized instances, and strings in
// both directions. Every step checks its bounds first. Internal to the codec.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/description.h"
#include "platform/platform.h"

namespace cn::codec {

// Bytes a size field of width w occupies on the wire.
inline int SizeFieldBytes(int w) { return w == 2 ? 2 : (w == 4 ? 4 : 1); }

// Byte order of the host, for the word-at-a-time text scan (the module's
// hosts are little-endian; the scan falls back to memchr elsewhere).
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#  define CN_CODEC_HOST_BIG_ENDIAN 1
#else
#  define CN_CODEC_HOST_BIG_ENDIAN 0
#endif

// Copies n bytes; short copies (the usual numbers and texts) without a call.
// Both ends are loaded before anything is stored.
inline void CopyBytes(char* pOut, const char* pIn, int64_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, pIn, 8);
    std::memcpy(&b, pIn + n - 8, 8);
    std::memcpy(pOut, &a, 8);
    std::memcpy(pOut + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, pIn, 4);
    std::memcpy(&b, pIn + n - 4, 4);
    std::memcpy(pOut, &a, 4);
    std::memcpy(pOut + n - 4, &b, 4);
  } else if (n > 16 && n <= 32) {
    char a[16], b[16];
    std::memcpy(a, pIn, 16);
    std::memcpy(b, pIn + n - 16, 16);
    std::memcpy(pOut, a, 16);
    std::memcpy(pOut + n - 16, b, 16);
  } else if (n > 32 && n <= 64) {  // a long text: still no call
    char a[32], b[32];
    std::memcpy(a, pIn, 32);
    std::memcpy(b, pIn + n - 32, 32);
    std::memcpy(pOut, a, 32);
    std::memcpy(pOut + n - 32, b, 32);
  } else if (n > 64) {
    std::memcpy(pOut, pIn, static_cast<size_t>(n));
  } else if (n > 0) {  // 1 to 3
    const char a = pIn[0], b = pIn[n / 2], c = pIn[n - 1];
    pOut[0] = a;
    pOut[n / 2] = b;
    pOut[n - 1] = c;
  }
}

// Flags the zero bytes of the 8 bytes v: the lowest flagged byte is the first
// zero byte of a little-endian load (higher flags may be false).
inline uint64_t ZeroBytes(uint64_t v) { return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull; }
inline int64_t LowestFlaggedByte(uint64_t z) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(z) >> 3;
#else
  int k = 0;
  while (!((z >> (8 * k)) & 0x80)) ++k;
  return k;
#endif
}

// Index of the first NUL among the nRoom bytes at p, or -1. Texts of up to
// 64 bytes are scanned a word at a time, the last word overlapping the one
// before it (so an array of 8 to 16 bytes takes two loads), the rest of a
// long array with memchr.
inline int64_t FindNul(const char* p, int64_t nRoom) {
  if (CN_CODEC_HOST_BIG_ENDIAN || nRoom <= 0) {
    const void* pNul = nRoom > 0 ? std::memchr(p, 0, static_cast<size_t>(nRoom)) : nullptr;
    return pNul ? static_cast<const char*>(pNul) - p : -1;
  }
  uint64_t v;
  if (nRoom < 8) {
    for (int64_t i = 0; i < nRoom; ++i)
      if (p[i] == 0) return i;
    return -1;
  }
  std::memcpy(&v, p, 8);
  if (const uint64_t z = ZeroBytes(v)) return LowestFlaggedByte(z);
  const int64_t nWords = nRoom < 64 ? nRoom : 64;
  int64_t i = 8;
  for (; i + 8 <= nWords; i += 8) {
    std::memcpy(&v, p + i, 8);
    if (const uint64_t z = ZeroBytes(v)) return i + LowestFlaggedByte(z);
  }
  if (i >= nRoom) return -1;
  if (nRoom <= 64) {  // the last bytes, in a word that ends with the array
    std::memcpy(&v, p + nRoom - 8, 8);
    const uint64_t z = ZeroBytes(v);
    return z ? nRoom - 8 + LowestFlaggedByte(z) : -1;
  }
  const void* pNul = std::memchr(p + i, 0, static_cast<size_t>(nRoom - i));
  return pNul ? static_cast<const char*>(pNul) - p : -1;
}

// n numbers of 2 or 4 bytes at pIn into the other byte order at pOut: host
// order to network order, or back, which is the same turn of the bytes.
inline void CopyBE16Run(char* pOut, const char* pIn, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    uint16_t v;
    std::memcpy(&v, pIn + 2 * i, 2);
    cn::platform::StoreBe16(pOut + 2 * i, v);
  }
}
inline void CopyBE32Run(char* pOut, const char* pIn, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, pIn + 4 * i, 4);
    cn::platform::StoreBe32(pOut + 4 * i, v);
  }
}

// Copies count numbers of element size nElem from host to wire order or from
// wire to host order.
inline void CopyNumbers(char* pOut, const char* pIn, int64_t nCount, int nElem) {
  switch (nElem) {
    case 1:
      std::memcpy(pOut, pIn, static_cast<size_t>(nCount));
      break;
    case 2:
      CopyBE16Run(pOut, pIn, nCount);
      break;
    case 4:
      CopyBE32Run(pOut, pIn, nCount);
      break;
    default:  // 8-byte numbers travel in the client's own byte order
      std::memcpy(pOut, pIn, static_cast<size_t>(nCount) * 8);
      break;
  }
}

// The encoder's size fix-up: writes the size of the instance that began at
// wire offset nStart and ends at op, in width nWidth at nSizePos, and clears
// reserved bytes beyond the width (place < 0). False when the output position
// is past the end, the size position does not lie in bytes already written or
// reserved, or the size does not fit its width.
inline bool WriteSize(char* pOut, int64_t op, int64_t nOutEnd, int64_t nSizePos, int64_t nStart, int nWidth,
                      int nPlace) {
  if (op > nOutEnd) return false;
  const int nBytes = SizeFieldBytes(nWidth);
  // The size goes into bytes already written (or reserved) by this frame's
  // parent; it must fit its width rather than be cut.
  if (nSizePos < 0 || nSizePos + nBytes > op) return false;
  const int64_t nSize = op - nStart;
  char* p = pOut + nSizePos;
  if (nBytes == 4) {
    if (nSize > 0x7FFFFFFF) return false;
    cn::platform::StoreBe32(p, static_cast<uint32_t>(nSize));
  } else if (nBytes == 2) {
    if (nSize > 0xFFFF) return false;
    cn::platform::StoreBe16(p, static_cast<uint16_t>(nSize));
  } else {
    if (nSize > 0xFF) return false;
    p[0] = static_cast<char>(nSize);
  }
  if (nPlace < 0 && -static_cast<int64_t>(nPlace) > nBytes)
    std::memset(p + nBytes, 0, static_cast<size_t>(-static_cast<int64_t>(nPlace) - nBytes));
  return true;
}

// The decoder's size fix-up: reads the size of the instance that began at
// wire offset nStart from nSizePos (width nWidth) and moves ip to its end,
// skipping what the instance's fields did not read. False when the size does
// not lie in bytes already read (or stepped over in front of the instance),
// or points beyond the body.
inline bool ReadSize(const char* pNet, int64_t nInEnd, int64_t& ip, int64_t nSizePos, int64_t nStart, int nWidth) {
  const int nBytes = SizeFieldBytes(nWidth);
  if (nSizePos < 0 || nSizePos + nBytes > ip || nSizePos + nBytes > nInEnd) return false;
  const char* p = pNet + nSizePos;
  int64_t nSize;
  if (nBytes == 4)
    nSize = static_cast<int32_t>(cn::platform::LoadBe32(p));
  else if (nBytes == 2)
    nSize = cn::platform::LoadBe16(p);
  else
    nSize = static_cast<uint8_t>(*p);
  if (nSize < 0 || nStart + nSize > nInEnd) return false;
  ip = nStart + nSize;
  return true;
}

// Decodes the text at wire offset ip (moved on) into the host array of nRoom
// bytes at pOut: a 4-byte big-endian length of at least 1 that fits the body
// and the array, then the characters and their NUL. False otherwise.
inline bool GetString(char* pOut, int64_t nRoom, const char* pNet, int64_t nInEnd, int64_t& ip) {
  if (ip + 4 >= nInEnd) return false;  // the length and at least one byte
  const int64_t n = static_cast<int32_t>(cn::platform::LoadBe32(pNet + ip));
  if (n < 1 || n > nInEnd - ip - 4 || n > nRoom) return false;
  if (pNet[ip + 4 + n - 1] != 0) return false;
  CopyBytes(pOut, pNet + ip + 4, n);
  ip += 4 + n;
  return true;
}

// Host bytes a field left out by version clears in the decoder: its element
// size times count, at least one byte.
inline int64_t LeftOutBytes(const SFieldDesc& f, int64_t nCount) {
  const int64_t n = static_cast<int64_t>(f.nElemSize) * nCount;
  return n <= 1 ? 1 : n;
}

// Writes the text of an array of nRoom bytes at s to the output position op
// (moved on). False when the text does not end inside its array or the
// output has no room for it.
inline bool PutString(char* pOut, int64_t nOutEnd, int64_t& op, const char* s, int64_t nRoom) {
  if (nRoom <= 0) return false;
  const int64_t nLen = FindNul(s, nRoom);
  if (nLen < 0) return false;  // the text must end inside its array
  const int64_t n = nLen + 1;
  if (op + 4 + n > nOutEnd) return false;
  cn::platform::StoreBe32(pOut + op, static_cast<uint32_t>(n));
  CopyBytes(pOut + op + 4, s, n);
  op += 4 + n;
  return true;
}

// The room of string field f at host position hp: its array, or the rest of
// the host buffer for an array of no fixed size; -1 when it does not lie in
// the host buffer.
inline int64_t StringRoom(const SFieldDesc& f, int64_t hp, int64_t nHostEnd) {
  const int64_t nRoom = f.nCount != 0 ? f.nCount : nHostEnd - hp;
  return hp > nHostEnd || nRoom > nHostEnd - hp ? -1 : nRoom;
}

}  // namespace cn::codec
