// The decoder's plan (see plan.h; built in plan_build.cpp) as Unpack runs it.
// Every check of the plain walk (UnpackRecord) is kept: the bounds of every
// count, length, size and offset taken from the wire or from the record being
// filled. Those that depend on the description alone were made when the plan
// was built; those that depend on the body or the host room are made here,
// grouped per run where the walk would make them one field after another
// without anything in between that could change the outcome.
#include "codec/plan.h"
#include "codec/walk.h"

namespace cn::codec {

namespace {

// Runs the segments of r for nCount (>= 1) instances, the first at host
// offset nBase and each nStep bytes after the one before, with nDepth frames
// in use; *pIp is the input position. False where the plain walk would fail
// in one of the fields. The checks that hold for all instances at once are
// made once: the depth, the host bytes of the last instance (the highest, as
// steps are not negative) and, for numbers alone, the input bytes of all
// instances. Positions are kept in locals: stores through the host buffer
// could otherwise alias them.
bool RunSegsIn(const SPlanSeg* pSegs, const SPlanOp& r, char* const pHost, const int64_t nHostEnd,
               const char* const pNet, const int64_t nInEnd, int64_t* pIp, int64_t nBase, const int64_t nStep,
               const int64_t nCount, const int nDepth) {
  if (r.nDepthNeed > 0 && nDepth + r.nDepthNeed > DESC_MAX_DEPTH) return false;
  if (nBase + (nCount - 1) * nStep + r.nHostExtent > nHostEnd) return false;
  const SPlanSeg* const s0 = pSegs + r.nSegFirst;
  const SPlanSeg* const e = s0 + r.nSegCount;
  int64_t ip = *pIp;
  // The kinds are told apart by tests in the order of how often they occur,
  // not by a switch: a jump table's one indirect branch predicts worse.
  if (!r.bHasStrings) {
    if (r.bHasNumbers) {
      const int64_t nLeft = nInEnd - ip;
      if (nLeft < 0 || (r.nWireFixed > 0 && nCount > nLeft / r.nWireFixed)) return false;
    }
    for (int64_t i = 0; i < nCount; ++i, nBase += nStep) {
      for (const SPlanSeg* s = s0; s != e; ++s) {
        char* h = pHost + nBase + s->nHostOffset;
        const char* w = pNet + ip;
        const int64_t n = s->nCount;
        const int32_t k = s->nKind;
        if (k == SEG_BE32) {
          CopyNumbersIn(h, w, n, 4);
          ip += 4 * n;
        } else if (k == SEG_RAW) {
          CopyBytes(h, w, n);
          ip += n;
        } else if (k == SEG_BE16) {
          CopyNumbersIn(h, w, n, 2);
          ip += 2 * n;
        } else {  // SEG_ZERO
          std::memset(h, 0, static_cast<size_t>(n));
        }
      }
    }
    *pIp = ip;
    return true;
  }
  for (int64_t i = 0; i < nCount; ++i, nBase += nStep) {
    for (const SPlanSeg* s = s0; s != e; ++s) {
      const int64_t hp = nBase + s->nHostOffset;
      const int64_t n = s->nCount;
      const int32_t k = s->nKind;
      if (k == SEG_BE32) {
        if (ip + 4 * n > nInEnd) return false;
        CopyNumbersIn(pHost + hp, pNet + ip, n, 4);
        ip += 4 * n;
      } else if (k == SEG_STRING) {
        if (!GetString(pHost + hp, n, pNet, nInEnd, ip)) return false;
      } else if (k == SEG_BE16) {
        if (ip + 2 * n > nInEnd) return false;
        CopyNumbersIn(pHost + hp, pNet + ip, n, 2);
        ip += 2 * n;
      } else if (k == SEG_RAW) {
        if (ip + n > nInEnd) return false;
        CopyBytes(pHost + hp, pNet + ip, n);
        ip += n;
      } else if (k == SEG_STRING_OPEN) {
        if (!GetString(pHost + hp, nHostEnd - hp, pNet, nInEnd, ip)) return false;
      } else {  // SEG_ZERO
        std::memset(pHost + hp, 0, static_cast<size_t>(n));
      }
    }
  }
  *pIp = ip;
  return true;
}

// The host position after run r over an instance at host offset nBase.
inline int64_t RunHostEnd(const SPlanOp& r, int64_t nBase, int64_t nHostEnd) {
  return r.bLastAtEnd ? nHostEnd : nBase + r.nHostLast;
}

}  // namespace

int UnpackWithPlan(const SPlanProgram* prog, int nMsgId, char* pHost, int nHostCap, const char* pNet, int nNetLen,
                   int* pnHostLen) {
  *pnHostLen = 0;
  int nCut = 0;
  const SPlanType* pTop = MessagePlan(prog, PLAN_UNPACK, nMsgId, &nCut);
  if (!pTop) return -1;
  const SPlanType* pPlans = prog->plans.data();
  const SPlanOp* pOps = prog->ops.data();
  const SPlanSeg* pSegs = prog->segs.data();
  const int64_t nHostEnd = nHostCap;
  const int64_t nInEnd = nNetLen;
  int64_t nAllowance = WalkAllowance(nHostCap, nNetLen);

  SPlanFrame st[DESC_MAX_DEPTH];
  int nDepth = 1;
  FrameOuter(st[0], pTop->nKind, pTop->nOpCount, pTop->nHostSize);
  st[0].pOps = pOps + pTop->nOpFirst;
  int64_t ip = 0;  // input position
  int64_t hp = 0;  // host position, the end of the produced length
  int nPending = 0;

  for (;;) {
    SPlanFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!ReadSize(pNet, nInEnd, ip, fr.nSizePos, fr.nStart, nPending)) return -1;
      nPending = 0;
      if (fr.nRemaining > 0) FrameBeginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr, ip);
    }

    if (fr.nRemaining <= 0) {
      if (--nAllowance < 0) return -1;
      if (--nDepth == 0) break;
      FrameFieldDone(st[nDepth - 1], nPending, ip);
      continue;
    }
    if (fr.nItem >= fr.nItemCount) {  // a type without fields decodes nothing
      if (--nAllowance < 0) return -1;
      FrameInstanceDone(fr, nPending, ip);
      continue;
    }

    const SPlanOp& o = fr.pOps[fr.nItem];
    if (o.nOp == OP_RUN) {
      nAllowance -= o.nSteps;
      if (nAllowance < 0) return -1;
      if (!RunSegsIn(pSegs, o, pHost, nHostEnd, pNet, nInEnd, &ip, fr.nBase, 0, 1, nDepth)) return -1;
      hp = RunHostEnd(o, fr.nBase, nHostEnd);
      FrameFieldDone(fr, nPending, ip);
      continue;
    }

    if (--nAllowance < 0) return -1;
    const SFieldDesc& f = *o.pField;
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
        const SPlanType& cp = pPlans[o.nChildPlan];
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          nFirst = FieldCase(f, cp.pType, pHost, fr.nBase, nHostEnd, nCut);
          if (nFirst == CASE_BAD_SELECTOR) return -1;
          if (nFirst == CASE_NONE) {
            FrameInstanceCut(fr, nPending, ip);
            break;
          }
        }
        const int64_t nStep = cp.nHostSize;
        if (!InstancesStartInside(hp, nCount, nStep, nHostEnd)) return -1;
        // An instance that is one run runs in place: the push, each instance's
        // steps, the pop, and the size of each instance read and followed as
        // the frame would.
        if (const SPlanOp* pInst = InstanceRun(cp, pOps, nFirst)) {
          const SPlanOp& r = *pInst;
          nAllowance -= nCount * r.nSteps + 1;  // at most 2^31 * a few thousand
          if (nAllowance < 0) return -1;
          const int nWidth = f.nSizeWidth;
          if (nWidth == 0) {
            if (!RunSegsIn(pSegs, r, pHost, nHostEnd, pNet, nInEnd, &ip, hp, nStep, nCount, nDepth + 1)) return -1;
          } else {
            const int nPlace = f.nSizePlace;
            for (int64_t i = 0; i < nCount; ++i) {
              int64_t nSizePos = fr.nStart + nPlace;
              if (nPlace < 0) {
                nSizePos = ip;
                ip += -static_cast<int64_t>(nPlace);
              }
              const int64_t nStart = ip;
              if (!RunSegsIn(pSegs, r, pHost, nHostEnd, pNet, nInEnd, &ip, hp + i * nStep, 0, 1, nDepth + 1))
                return -1;
              if (!ReadSize(pNet, nInEnd, ip, nSizePos, nStart, nWidth)) return -1;
            }
          }
          hp = RunHostEnd(r, hp + (nCount - 1) * nStep, nHostEnd);
          FrameFieldDone(fr, nPending, ip);
          break;
        }
        FramePush(st, nDepth, f, cp.nKind, cp.nOpCount, cp.nHostSize, nFirst, nCount, hp, ip).pOps =
            pOps + cp.nOpFirst;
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
