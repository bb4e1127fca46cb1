#pragma once
// Pieces shared by the encoder and the decoder: the frame of the walk, the
// choice of a union case, host-order reads of counts and selectors, and the
// description checks. Internal to the codec.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/description.h"
#include "codec/typetable.h"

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

// The walks. Both need a description that passed the checks above.
int PackRecord(const STypeDesc* pType, char* pOut, int nOutCap, const char* pHost, int nHostLen,
               int nVersion, int* pnWritten);
int UnpackRecord(const STypeDesc* pType, char* pHost, int nHostCap, const char* pNet, int nNetLen,
                 int nVersion, int* pnHostLen);

}  // namespace codec
