// The plain decoder: the encoder's walk with the roles of host and wire
// exchanged. Every length, count and size read from the wire or from the host
// record being filled is checked before it moves a position. Unpack uses the
// plan built from the same records (unpack_plan.cpp); this walk is the
// reference it must agree with.
#include "codec/walk.h"

namespace cn::codec {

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
  FrameOuter(st[0], pType->nKind, pType->nFieldCount, pType->nHostSize);
  st[0].pType = pType;
  st[0].pFields = DescFields(pType);
  int64_t ip = 0;    // input position
  int64_t hp = 0;    // host position, the end of the produced length
  int nPending = 0;

  for (;;) {
    if (--nAllowance < 0) return -1;
    SFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!ReadSize(pNet, nInEnd, ip, fr.nSizePos, fr.nStart, nPending)) return -1;
      nPending = 0;
      if (fr.nRemaining > 0) FrameBeginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr, ip);
    }

    if (fr.nRemaining <= 0) {
      if (--nDepth == 0) break;
      FrameFieldDone(st[nDepth - 1], nPending, ip);
      continue;
    }
    if (fr.nItem >= fr.nItemCount) {  // a type without fields decodes nothing
      FrameInstanceDone(fr, nPending, ip);
      continue;
    }

    const SFieldDesc& f = fr.pFields[fr.nItem];
    hp = fr.nBase + f.nHostOffset;
    // A count field was decoded earlier into the record being filled.
    const int64_t nCount = FieldCount(f, pHost, fr.nBase, nHostEnd);
    if (nCount < 0) return -1;
    if (f.nVersion > nCut) {
      if (!UnpackLeftOut(f, nCount, pHost, nHostEnd, hp)) return -1;
      FrameFieldDone(fr, nPending, ip);
      continue;
    }

    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
      case TYPE_CODE_STRUCT: {
        if (nDepth == DESC_MAX_DEPTH) return -1;
        if (nCount <= 0) {
          FrameFieldDone(fr, nPending, ip);
          break;
        }
        const STypeDesc* pChild = reinterpret_cast<const STypeDesc*>(pData + f.nTypeOffset);
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          nFirst = FieldCase(f, pChild, pHost, fr.nBase, nHostEnd, nCut);
          if (nFirst == CASE_BAD_SELECTOR) return -1;
          if (nFirst == CASE_NONE) {
            FrameInstanceCut(fr, nPending, ip);
            break;
          }
        }
        if (!InstancesStartInside(hp, nCount, pChild->nHostSize, nHostEnd)) return -1;
        SFrame& child = FramePush(st, nDepth, f, pChild->nKind, pChild->nFieldCount, pChild->nHostSize, nFirst,
                                  nCount, hp, ip);
        child.pType = pChild;
        child.pFields = DescFields(pChild);
        break;
      }
      case TYPE_CODE_STRING:
        if (!UnpackStringField(f, pHost, nHostEnd, hp, pNet, nInEnd, ip)) return -1;
        FrameFieldDone(fr, nPending, ip);
        break;
      default:
        if (!UnpackNumberField(f, nCount, pHost, nHostEnd, hp, pNet, nInEnd, ip)) return -1;
        FrameFieldDone(fr, nPending, ip);
        break;
    }
  }
  *pnHostLen = static_cast<int>(hp > nHostEnd ? nHostEnd : hp);
  return 0;
}

}  // namespace cn::codec
