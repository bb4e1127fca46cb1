// The encoder's plan (see plan.h; built in plan_build.cpp) as Pack runs it.
// Every check of the plain walk is kept; those that depend on the description
// alone were made when the plan was built, and those that depend on the host
// record or the output room are made here, grouped per run where the walk
// would make them one field after another without anything in between that
// could change the outcome.
#include "codec/plan.h"

#include "codec/walk.h"

namespace cn::codec {

namespace {

// Runs the segments of r for nCount (>= 1) instances, the first at host
// offset nBase and each nStep bytes after the one before, with nDepth frames
// in use; *pOp is the output position. False where the plain walk would fail
// in one of the fields. The checks that hold for all instances at once are
// made once: the depth, the host bytes of the last instance (the highest, as
// steps are not negative) and, for numbers alone, the output room of all
// instances. Positions are kept in locals: stores through the output could
// otherwise alias them.
bool RunSegs(const SPlanSeg* pSegs, const SPlanOp& r, char* const pOut, const int64_t nOutEnd,
             const char* const pHost, const int64_t nHostEnd, int64_t* pOp, int64_t nBase, const int64_t nStep,
             const int64_t nCount, const int nDepth) {
  if (r.nDepthNeed > 0 && nDepth + r.nDepthNeed > DESC_MAX_DEPTH) return false;
  if (nBase + (nCount - 1) * nStep + r.nHostExtent > nHostEnd) return false;
  const SPlanSeg* const s0 = pSegs + r.nSegFirst;
  const SPlanSeg* const e = s0 + r.nSegCount;
  int64_t op = *pOp;
  if (!r.bHasStrings) {
    if (r.bHasNumbers) {
      const int64_t nRoom = nOutEnd - op;
      if (nRoom < 0 || (r.nWireFixed > 0 && nCount > nRoom / r.nWireFixed)) return false;
    }
    for (int64_t i = 0; i < nCount; ++i, nBase += nStep) {
      for (const SPlanSeg* s = s0; s != e; ++s) {
        const char* h = pHost + nBase + s->nHostOffset;
        char* o = pOut + op;
        const int64_t n = s->nCount;
        switch (s->nKind) {
          case SEG_BE32:
            PutBE32Run(o, h, n);
            op += 4 * n;
            break;
          case SEG_BE16:
            PutBE16Run(o, h, n);
            op += 2 * n;
            break;
          default:
            CopyBytes(o, h, n);
            op += n;
            break;
        }
      }
    }
    *pOp = op;
    return true;
  }
  for (int64_t i = 0; i < nCount; ++i, nBase += nStep) {
    for (const SPlanSeg* s = s0; s != e; ++s) {
      const int64_t hp = nBase + s->nHostOffset;
      const int64_t n = s->nCount;
      switch (s->nKind) {
        case SEG_STRING:
          if (!PutString(pOut, nOutEnd, op, pHost + hp, n)) return false;
          break;
        case SEG_STRING_OPEN:
          if (!PutString(pOut, nOutEnd, op, pHost + hp, nHostEnd - hp)) return false;
          break;
        case SEG_BE32:
          if (op + 4 * n > nOutEnd) return false;
          PutBE32Run(pOut + op, pHost + hp, n);
          op += 4 * n;
          break;
        case SEG_BE16:
          if (op + 2 * n > nOutEnd) return false;
          PutBE16Run(pOut + op, pHost + hp, n);
          op += 2 * n;
          break;
        default:
          if (op + n > nOutEnd) return false;
          CopyBytes(pOut + op, pHost + hp, n);
          op += n;
          break;
      }
    }
  }
  *pOp = op;
  return true;
}

}  // namespace

int PackWithPlan(const SPlanProgram* prog, int nMsgId, char* pOut, int nOutCap, const char* pHost, int nHostLen,
                 int* pnWritten) {
  *pnWritten = 0;
  int nCut = 0;
  const SPlanType* pTop = MessagePlan(prog, PLAN_PACK, nMsgId, &nCut);
  if (!pTop) return -1;
  const SPlanType* pPlans = prog->plans.data();
  const SPlanOp* pOps = prog->ops.data();
  const SPlanSeg* pSegs = prog->segs.data();
  const int64_t nHostEnd = nHostLen;
  const int64_t nOutEnd = nOutCap;
  int64_t op = 0;  // output position
  int64_t nAllowance = WalkAllowance(nHostLen, nOutCap);

  SPlanFrame st[DESC_MAX_DEPTH];
  int nDepth = 1;
  FrameOuter(st[0], pTop->nKind, pTop->nOpCount, pTop->nHostSize);
  st[0].pOps = pOps + pTop->nOpFirst;
  int nPending = 0;

  for (;;) {
    SPlanFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!WriteSize(pOut, op, nOutEnd, fr.nSizePos, fr.nStart, nPending, fr.nPlace)) return -1;
      nPending = 0;
      if (fr.nRemaining > 0) FrameBeginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr, op);
    }

    if (fr.nRemaining <= 0) {
      if (--nAllowance < 0) return -1;
      if (--nDepth == 0) break;
      FrameFieldDone(st[nDepth - 1], nPending, op);
      continue;
    }
    if (fr.nItem >= fr.nItemCount) {  // a type without fields encodes nothing
      if (--nAllowance < 0) return -1;
      FrameInstanceDone(fr, nPending, op);
      continue;
    }

    const SPlanOp& o = fr.pOps[fr.nItem];
    if (o.nOp == OP_RUN) {
      nAllowance -= o.nSteps;
      if (nAllowance < 0) return -1;
      if (!RunSegs(pSegs, o, pOut, nOutEnd, pHost, nHostEnd, &op, fr.nBase, 0, 1, nDepth)) return -1;
      FrameFieldDone(fr, nPending, op);
      continue;
    }

    if (--nAllowance < 0) return -1;
    const SFieldDesc& f = *o.pField;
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
        const SPlanType& cp = pPlans[o.nChildPlan];
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          nFirst = FieldCase(f, cp.pType, pHost, fr.nBase, nHostEnd, nCut);
          if (nFirst == CASE_BAD_SELECTOR) return -1;
          if (nFirst == CASE_NONE) {
            // No usable case: the union is left out and the instance ends.
            FrameInstanceCut(fr, nPending, op);
            break;
          }
        }
        const int64_t nStep = cp.nHostSize;
        if (!InstancesStartInside(hp, nCount, nStep, nHostEnd)) return -1;
        // An instance that is one run runs in place: the push, each instance's
        // steps, the pop, and the size of each instance as the frame would
        // reserve and write it.
        if (const SPlanOp* pInst = InstanceRun(cp, pOps, nFirst)) {
          const SPlanOp& r = *pInst;
          nAllowance -= nCount * r.nSteps + 1;  // at most 2^31 * a few thousand
          if (nAllowance < 0) return -1;
          const int nWidth = f.nSizeWidth;
          if (nWidth == 0) {
            if (!RunSegs(pSegs, r, pOut, nOutEnd, pHost, nHostEnd, &op, hp, nStep, nCount, nDepth + 1)) return -1;
          } else {
            const int nPlace = f.nSizePlace;
            for (int64_t i = 0; i < nCount; ++i) {
              int64_t nSizePos = fr.nStart + nPlace;
              if (nPlace < 0) {
                nSizePos = op;
                op += -static_cast<int64_t>(nPlace);
              }
              const int64_t nStart = op;
              if (!RunSegs(pSegs, r, pOut, nOutEnd, pHost, nHostEnd, &op, hp + i * nStep, 0, 1, nDepth + 1)) return -1;
              if (!WriteSize(pOut, op, nOutEnd, nSizePos, nStart, nWidth, nPlace)) return -1;
            }
          }
          FrameFieldDone(fr, nPending, op);
          break;
        }
        FramePush(st, nDepth, f, cp.nKind, cp.nOpCount, cp.nHostSize, nFirst, nCount, hp, op).pOps =
            pOps + cp.nOpFirst;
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
