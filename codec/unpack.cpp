// The decoder: the encoder's walk with the roles of host and wire exchanged.
// Every length, count and size read from the wire or from the host record
// being filled is checked before it moves a position.
#include "codec/walk.h"
#include "platform/platform.h"

namespace codec {

namespace {

// Copies count numbers of element size nElem from wire to host order.
inline void CopyNumbersIn(char* pOut, const char* pIn, int64_t nCount, int nElem) {
  switch (nElem) {
    case 1:
      std::memcpy(pOut, pIn, static_cast<size_t>(nCount));
      break;
    case 2:
      for (int64_t i = 0; i < nCount; ++i) {
        const uint16_t v = platform::LoadBe16(pIn + 2 * i);
        std::memcpy(pOut + 2 * i, &v, 2);
      }
      break;
    case 4:
      for (int64_t i = 0; i < nCount; ++i) {
        const uint32_t v = platform::LoadBe32(pIn + 4 * i);
        std::memcpy(pOut + 4 * i, &v, 4);
      }
      break;
    default:  // 8-byte numbers travel in the client's own byte order
      std::memcpy(pOut, pIn, static_cast<size_t>(nCount) * 8);
      break;
  }
}

}  // namespace

int UnpackRecord(const STypeDesc* pType, char* pHost, int nHostCap, const char* pNet, int nNetLen,
                 int nVersion, int* pnHostLen) {
  *pnHostLen = 0;
  const int nCut = nVersion == 0 ? DESC_VERSION_ALL : nVersion;
  if (pType->nVersion > nCut) return -1;
  const char* pData = reinterpret_cast<const char*>(pType) - pType->nOwnOffset;
  const int64_t nHostEnd = nHostCap;
  const int64_t nInEnd = nNetLen;
  int64_t nAllowance = WalkAllowance(nHostCap, nNetLen);

  SFrame st[DESC_MAX_DEPTH];
  int nDepth = 1;
  st[0] = SFrame{pType, DescFields(pType), pType->nFieldCount, pType->nKind, 0, 0, 0, 1, 0, 0, 0,
                 pType->nHostSize};
  int64_t ip = 0;    // input position
  int64_t hp = 0;    // host position, the end of the produced length
  int nPending = 0;

  auto instanceDone = [&](SFrame& fr) { FrameInstanceDone(fr, nPending, ip); };
  auto fieldDone = [&](SFrame& fr) { FrameFieldDone(fr, fr.nField, fr.nFieldCount, nPending, ip); };
  auto beginInstance = [&](SFrame& fr, const SFrame* pParent) {
    FrameBeginInstance(fr, pParent, ip);
  };

  for (;;) {
    if (--nAllowance < 0) return -1;
    SFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      const int nBytes = SizeFieldBytes(nPending);
      // The size lies in bytes of the enclosing instance already read (or in
      // the bytes stepped over in front of this instance).
      if (fr.nSizePos < 0 || fr.nSizePos + nBytes > ip || fr.nSizePos + nBytes > nInEnd) return -1;
      const char* p = pNet + fr.nSizePos;
      int64_t nSize;
      if (nBytes == 4)
        nSize = static_cast<int32_t>(platform::LoadBe32(p));
      else if (nBytes == 2)
        nSize = platform::LoadBe16(p);
      else
        nSize = static_cast<uint8_t>(*p);
      if (nSize < 0 || fr.nStart + nSize > nInEnd) return -1;
      ip = fr.nStart + nSize;
      nPending = 0;
      if (fr.nRemaining > 0) beginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr);
    }

    if (fr.nRemaining <= 0) {
      if (--nDepth == 0) break;
      fieldDone(st[nDepth - 1]);
      continue;
    }
    if (fr.nField >= fr.nFieldCount) {  // a type without fields decodes nothing
      instanceDone(fr);
      continue;
    }

    const SFieldDesc& f = fr.pFields[fr.nField];
    hp = fr.nBase + f.nHostOffset;
    int64_t nCount = f.nCount;
    if (f.nCountWidth > 0) {
      // The count was decoded earlier into the record being filled.
      const int64_t cp = fr.nBase + f.nCountOffset;
      if (cp + SizeFieldBytes(f.nCountWidth) > nHostEnd) return -1;
      nCount = ReadHostValue(pHost + cp, f.nCountWidth);
      if (nCount < 0) return -1;
    }
    if (f.nCount != 0 && nCount > f.nCount) return -1;
    if (f.nVersion > nCut) {
      // Left out by version: cleared in the record, nothing read.
      const int64_t n = static_cast<int64_t>(f.nElemSize) * nCount;
      if (n <= 1) {
        if (hp >= nHostEnd) return -1;
        pHost[hp] = 0;
      } else {
        if (hp + n > nHostEnd) return -1;
        std::memset(pHost + hp, 0, static_cast<size_t>(n));
      }
      fieldDone(fr);
      continue;
    }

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
            instanceDone(fr);
            if (fr.nKind != TYPE_CODE_UNION) fr.nField = 0;
            break;
          }
        }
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
        if (hp > nHostEnd || nRoom > nHostEnd - hp) return -1;
        if (ip + 4 >= nInEnd) return -1;  // the length and at least one byte
        const int64_t n = static_cast<int32_t>(platform::LoadBe32(pNet + ip));
        if (n < 1 || n > nInEnd - ip - 4 || n > nRoom) return -1;
        if (pNet[ip + 4 + n - 1] != 0) return -1;
        std::memcpy(pHost + hp, pNet + ip + 4, static_cast<size_t>(n));
        ip += 4 + n;
        hp += nRoom;
        fieldDone(fr);
        break;
      }
      default: {
        const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * nCount;
        if (hp + nTotal > nHostEnd || ip + nTotal > nInEnd) return -1;
        if (nTotal > 0) CopyNumbersIn(pHost + hp, pNet + ip, nCount, f.nElemSize);
        ip += nTotal;
        hp += nTotal;
        fieldDone(fr);
        break;
      }
    }
  }
  *pnHostLen = static_cast<int>(hp > nHostEnd ? nHostEnd : hp);
  return 0;
}

}  // namespace codec
