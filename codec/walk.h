#pragma once
// Pieces shared by the encoder and the decoder: the frame of the walk, the
// choice of a union case, host-order reads of counts and selectors, and the
// description checks. Internal to the codec.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/description.h"
#include "codec/typetable.h"
#include "platform/platform.h"

namespace codec {

// One level of nesting of the walk. Positions are offsets from the start of
// the host buffer and of the wire bytes, so no pointer is ever formed outside
// a buffer.
struct SFrame {
  const STypeDesc* pType;
  const SFieldDesc* pFields;
  int nFieldCount;
  int nKind;
  int nWidth;           // size-field width of this frame's instances
  int nPlace;           // size-field place of this frame's instances
  int nField;           // field being walked
  int64_t nRemaining;   // instances still to walk
  int64_t nBase;        // host offset of the current instance
  int64_t nStart;       // wire offset where the current instance began
  int64_t nSizePos;     // wire offset of the current instance's size
  int nHostStep;        // host size of one instance
};

// Frame bookkeeping shared by the walks (Pack, Unpack and the Pack plan). A
// frame type has the size-field, instance and position members of SFrame;
// pos is the walk's wire position.

// One instance of fr is done: the next starts, with its size still to find.
template <class Frame>
inline void FrameInstanceDone(Frame& fr, int& nPending, int64_t pos) {
  --fr.nRemaining;
  fr.nBase += fr.nHostStep;
  nPending = fr.nWidth;
  if (fr.nWidth == 0) fr.nStart = pos;  // a frame without a size: next instance starts here
}

// One field of fr is done (nItem of nItemCount); a union instance holds one.
template <class Frame>
inline void FrameFieldDone(Frame& fr, int& nItem, int nItemCount, int& nPending, int64_t pos) {
  if (fr.nKind == TYPE_CODE_UNION) {
    FrameInstanceDone(fr, nPending, pos);
    return;
  }
  if (++nItem >= nItemCount) {
    nItem = 0;
    FrameInstanceDone(fr, nPending, pos);
  }
}

// A new instance of fr begins at pos: steps over a size placed before it
// (place < 0), or notes where in the parent instance its size goes.
template <class Frame>
inline void FrameBeginInstance(Frame& fr, const Frame* pParent, int64_t& pos) {
  if (fr.nWidth != 0 && fr.nPlace < 0) {
    fr.nSizePos = pos;
    pos += -static_cast<int64_t>(fr.nPlace);
    fr.nStart = pos;
  } else {
    fr.nStart = pos;
    fr.nSizePos = fr.nWidth != 0 && pParent ? pParent->nStart + fr.nPlace : 0;
  }
}

// Bytes a size field of width w occupies on the wire.
inline int SizeFieldBytes(int w) { return w == 2 ? 2 : (w == 4 ? 4 : 1); }

// Reads a count, selector or size of width w from host memory at p: width 2
// unsigned 16-bit, 4 signed 32-bit, any other width unsigned 8-bit.
inline int64_t ReadHostValue(const char* p, int w) {
  if (w == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (w == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return static_cast<uint8_t>(*p);
}

// Byte order of the host, for the word-at-a-time text scan (the module's
// hosts are little-endian; the scan falls back to memchr elsewhere).
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define CN_CODEC_HOST_BIG_ENDIAN 1
#else
#define CN_CODEC_HOST_BIG_ENDIAN 0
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
  } else if (n > 32) {
    std::memcpy(pOut, pIn, static_cast<size_t>(n));
  } else if (n > 0) {  // 1 to 3
    const char a = pIn[0], b = pIn[n / 2], c = pIn[n - 1];
    pOut[0] = a;
    pOut[n / 2] = b;
    pOut[n - 1] = c;
  }
}

// Index of the first NUL among the nRoom bytes at p, or -1. Short texts are
// scanned a word at a time, the rest of a long array with memchr.
inline int64_t FindNul(const char* p, int64_t nRoom) {
  int64_t i = 0;
  if (!CN_CODEC_HOST_BIG_ENDIAN) {
    const int64_t nWords = nRoom < 64 ? nRoom : 64;
    for (; i + 8 <= nWords; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      // The lowest flagged byte is the first zero byte (little-endian load).
      const uint64_t z = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
      if (z) {
#if defined(__GNUC__) || defined(__clang__)
        return i + (__builtin_ctzll(z) >> 3);
#else
        int k = 0;
        while (!((z >> (8 * k)) & 0x80)) ++k;
        return i + k;
#endif
      }
    }
  }
  if (i >= nRoom) return -1;
  const void* pNul = std::memchr(p + i, 0, static_cast<size_t>(nRoom - i));
  return pNul ? static_cast<const char*>(pNul) - p : -1;
}

// n host-order numbers of 2 or 4 bytes at pIn to network order at pOut.
inline void PutBE16Run(char* pOut, const char* pIn, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    uint16_t v;
    std::memcpy(&v, pIn + 2 * i, 2);
    platform::StoreBe16(pOut + 2 * i, v);
  }
}
inline void PutBE32Run(char* pOut, const char* pIn, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, pIn + 4 * i, 4);
    platform::StoreBe32(pOut + 4 * i, v);
  }
}

// Copies count numbers of element size nElem from host to wire order.
inline void CopyNumbersOut(char* pOut, const char* pIn, int64_t nCount, int nElem) {
  switch (nElem) {
    case 1:
      std::memcpy(pOut, pIn, static_cast<size_t>(nCount));
      break;
    case 2:
      PutBE16Run(pOut, pIn, nCount);
      break;
    case 4:
      PutBE32Run(pOut, pIn, nCount);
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
    platform::StoreBe32(p, static_cast<uint32_t>(nSize));
  } else if (nBytes == 2) {
    if (nSize > 0xFFFF) return false;
    platform::StoreBe16(p, static_cast<uint16_t>(nSize));
  } else {
    if (nSize > 0xFF) return false;
    p[0] = static_cast<char>(nSize);
  }
  if (nPlace < 0 && -static_cast<int64_t>(nPlace) > nBytes)
    std::memset(p + nBytes, 0, static_cast<size_t>(-static_cast<int64_t>(nPlace) - nBytes));
  return true;
}

// Chooses the case of union type pType for selector nSel; -1 when none.
inline int ChooseCase(const STypeDesc* pType, int64_t nSel) {
  const int n = pType->nFieldCount;
  const SFieldDesc* f = DescFields(pType);
  if (n <= 0) return -1;
  const int nDefault = f[0].nId == DESC_DEFAULT_CASE ? 0 : -1;
  const int64_t k = nSel - f[0].nId;
  if (k >= 0 && k < n && f[k].nId == nSel) return static_cast<int>(k);
  if (n < 16) {
    for (int i = 0; i < n; ++i)
      if (f[i].nId == nSel) return i;
    return nDefault;
  }
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (f[mid].nId == nSel) return mid;
    if (nSel < f[mid].nId)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nDefault;
}

// Step allowance of one walk. A description may hold empty instances or
// fields that consume nothing; the allowance ends such a walk with a failure
// instead of letting it spin. Real messages stay far below it.
inline int64_t WalkAllowance(int64_t nHostBytes, int64_t nWireBytes) {
  return 4096 + 16 * (nHostBytes + nWireBytes);
}

// Checks the head of a description block of nSize bytes: total size, magic
// and format version.
bool CheckDescHead(const char* pDesc, int64_t nSize);

// Returns the type record at data offset nOffset of the block when its head
// and field records lie inside the block and its own offset is right; null
// otherwise. Fields are not checked.
const STypeDesc* TypeRecordAt(const char* pDesc, int64_t nSize, int64_t nOffset);

// Checks every type record reachable from the body type at nOffset: record
// bounds, element sizes, counts, host offsets, size fields and the order of
// union cases. Cycles are allowed (the walk's depth limit ends them).
// Records already in pSeen (one flag per data byte) are skipped.
bool CheckTypeGraph(const char* pDesc, int64_t nSize, int64_t nOffset, uint8_t* pSeen);

// The walks. Both need a description that passed the checks above. Pack
// encodes with the plan of pack_plan.h; PackRecord walks the field records as
// they stand and is the reference the plan is held against.
int PackRecord(const STypeDesc* pType, char* pOut, int nOutCap, const char* pHost, int nHostLen,
               int nVersion, int* pnWritten);
int UnpackRecord(const STypeDesc* pType, char* pHost, int nHostCap, const char* pNet, int nNetLen,
                 int nVersion, int* pnHostLen);

}  // namespace codec
