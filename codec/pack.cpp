// The plain encoder: walks a message's type record over a fixed stack of
// frames and writes the wire bytes of a host record. No allocation, no
// recursion. Pack uses the plan built from the same records (pack_plan.cpp);
// this walk is the reference it must agree with.
#include "codec/walk.h"

namespace cn::codec {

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
  FrameOuter(st[0], pType->nKind, pType->nFieldCount, pType->nHostSize);
  st[0].pType = pType;
  st[0].pFields = DescFields(pType);
  int64_t op = 0;    // output position
  int nPending = 0;  // size width of an instance just ended

  for (;;) {
    if (--nAllowance < 0) return -1;
    SFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!WriteSize(pOut, op, nOutEnd, fr.nSizePos, fr.nStart, nPending, fr.nPlace)) return -1;
      nPending = 0;
      if (fr.nRemaining > 0) FrameBeginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr, op);
    }

    if (fr.nRemaining <= 0) {
      if (--nDepth == 0) break;
      FrameFieldDone(st[nDepth - 1], nPending, op);
      continue;
    }
    if (fr.nItem >= fr.nItemCount) {  // a type without fields encodes nothing
      FrameInstanceDone(fr, nPending, op);
      continue;
    }

    const SFieldDesc& f = fr.pFields[fr.nItem];
    if (f.nVersion > nCut) {
      FrameFieldDone(fr, nPending, op);
      continue;
    }
    const int64_t hp = fr.nBase + f.nHostOffset;
    const int64_t nCount = FieldCount(f, pHost, fr.nBase, nHostEnd);
    if (nCount < 0) return -1;

    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
      case TYPE_CODE_STRUCT: {
        if (nDepth == DESC_MAX_DEPTH) return -1;
        if (nCount <= 0) {
          FrameFieldDone(fr, nPending, op);
          break;
        }
        const STypeDesc* pChild = reinterpret_cast<const STypeDesc*>(pData + f.nTypeOffset);
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          nFirst = FieldCase(f, pChild, pHost, fr.nBase, nHostEnd, nCut);
          if (nFirst == CASE_BAD_SELECTOR) return -1;
          if (nFirst == CASE_NONE) {
            // No usable case: the union is left out and the instance ends.
            FrameInstanceCut(fr, nPending, op);
            break;
          }
        }
        // Every instance must start inside the host record.
        if (!InstancesStartInside(hp, nCount, pChild->nHostSize, nHostEnd)) return -1;
        SFrame& child = FramePush(st, nDepth, f, pChild->nKind, pChild->nFieldCount, pChild->nHostSize, nFirst,
                                  nCount, hp, op);
        child.pType = pChild;
        child.pFields = DescFields(pChild);
        break;
      }
      case TYPE_CODE_STRING:
        if (!PackStringField(f, pHost, nHostEnd, hp, pOut, nOutEnd, op)) return -1;
        FrameFieldDone(fr, nPending, op);
        break;
      default:
        if (!PackNumberField(f, nCount, pHost, nHostEnd, hp, pOut, nOutEnd, op)) return -1;
        FrameFieldDone(fr, nPending, op);
        break;
    }
  }
  *pnWritten = static_cast<int>(op);
  return 0;
}

}  // namespace cn::codec
