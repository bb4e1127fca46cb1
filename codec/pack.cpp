// The plain encoder: walks a message's type record over a fixed stack of
// frames and writes the wire bytes of a host record. No allocation, no
// recursion. Pack uses the plan built from the same records (pack_plan.cpp);
// this walk is the reference it must agree with.
#include "codec/walk.h"

namespace codec {

int PackRecord(const STypeDesc* pType, char* pOut, int nOutCap, const char* pHost, int nHostLen,
               int nVersion, int* pnWritten) {
  *pnWritten = 0;
  const int nCut = nVersion == 0 ? DESC_VERSION_ALL : nVersion;
  if (pType->nVersion > nCut) return -1;
  // Data offsets count from the record's own offset back to the data start.
  const char* pData = reinterpret_cast<const char*>(pType) - pType->nOwnOffset;
  const int64_t nHostEnd = nHostLen;
  const int64_t nOutEnd = nOutCap;
  int64_t nAllowance = WalkAllowance(nHostLen, nOutCap);

  SFrame st[DESC_MAX_DEPTH];
  int nDepth = 1;
  st[0] = SFrame{pType, DescFields(pType), pType->nFieldCount, pType->nKind, 0, 0, 0, 1, 0, 0, 0,
                 pType->nHostSize};
  int64_t op = 0;    // output position
  int nPending = 0;  // size width of an instance just ended

  // The two steps that end a field or an instance of a frame.
  auto instanceDone = [&](SFrame& fr) { FrameInstanceDone(fr, nPending, op); };
  auto fieldDone = [&](SFrame& fr) { FrameFieldDone(fr, fr.nField, fr.nFieldCount, nPending, op); };
  auto beginInstance = [&](SFrame& fr, const SFrame* pParent) {
    FrameBeginInstance(fr, pParent, op);
  };

  for (;;) {
    if (--nAllowance < 0) return -1;
    SFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!WriteSize(pOut, op, nOutEnd, fr.nSizePos, fr.nStart, nPending, fr.nPlace)) return -1;
      nPending = 0;
      if (fr.nRemaining > 0) beginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr);
    }

    if (fr.nRemaining <= 0) {
      if (--nDepth == 0) break;
      fieldDone(st[nDepth - 1]);
      continue;
    }
    if (fr.nField >= fr.nFieldCount) {  // a type without fields encodes nothing
      instanceDone(fr);
      continue;
    }

    const SFieldDesc& f = fr.pFields[fr.nField];
    if (f.nVersion > nCut) {
      fieldDone(fr);
      continue;
    }
    const int64_t hp = fr.nBase + f.nHostOffset;
    int64_t nCount = f.nCount;
    if (f.nCountWidth > 0) {
      const int64_t cp = fr.nBase + f.nCountOffset;
      if (cp + SizeFieldBytes(f.nCountWidth) > nHostEnd) return -1;
      nCount = ReadHostValue(pHost + cp, f.nCountWidth);
      if (nCount < 0) return -1;
    }
    if (f.nCount != 0 && nCount > f.nCount) return -1;

    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
      case TYPE_CODE_STRUCT: {
        if (nDepth == DESC_MAX_DEPTH) return -1;
        if (nCount <= 0) {
          fieldDone(fr);
          break;
        }
        const STypeDesc* pChild = reinterpret_cast<const STypeDesc*>(pData + f.nTypeOffset);
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          const int64_t sp = fr.nBase + f.nSelectorOffset;
          if (sp + SizeFieldBytes(f.nSelectorWidth) > nHostEnd) return -1;
          nFirst = ChooseCase(pChild, ReadHostValue(pHost + sp, f.nSelectorWidth));
          if (nFirst < 0 || DescFields(pChild)[nFirst].nVersion > nCut) {
            // No usable case: the union is left out and the instance ends.
            instanceDone(fr);
            if (fr.nKind != TYPE_CODE_UNION) fr.nField = 0;
            break;
          }
        }
        // Every instance must start inside the host record.
        if (hp + (nCount - 1) * static_cast<int64_t>(pChild->nHostSize) > nHostEnd) return -1;
        SFrame& child = st[nDepth];
        child = SFrame{pChild, DescFields(pChild), pChild->nFieldCount, pChild->nKind, f.nSizeWidth,
                       f.nSizePlace, nFirst, nCount, hp, 0, 0, pChild->nHostSize};
        beginInstance(child, &fr);
        ++nDepth;
        break;
      }
      case TYPE_CODE_STRING: {
        const int64_t nRoom = f.nCount != 0 ? f.nCount : nHostEnd - hp;
        if (hp > nHostEnd || nRoom > nHostEnd - hp || nRoom <= 0) return -1;
        const char* s = pHost + hp;
        const void* pNul = std::memchr(s, 0, static_cast<size_t>(nRoom));
        if (!pNul) return -1;  // the text must end inside its array
        const int64_t n = static_cast<const char*>(pNul) - s + 1;
        if (op + 4 + n > nOutEnd) return -1;
        platform::StoreBe32(pOut + op, static_cast<uint32_t>(n));
        std::memcpy(pOut + op + 4, s, static_cast<size_t>(n));
        op += 4 + n;
        fieldDone(fr);
        break;
      }
      default: {
        const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * nCount;
        if (hp + nTotal > nHostEnd || op + nTotal > nOutEnd) return -1;
        if (nTotal > 0) CopyNumbersOut(pOut + op, pHost + hp, nCount, f.nElemSize);
        op += nTotal;
        fieldDone(fr);
        break;
      }
    }
  }
  *pnWritten = static_cast<int>(op);
  return 0;
}

}  // namespace codec
