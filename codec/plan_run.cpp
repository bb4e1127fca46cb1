// The plans (see plan.h; built in plan_build.cpp) as Pack and Unpack run them:
// the walk loop of walk.h over plan steps, with the runs of fused fields added.
// Every check of the plain walk is kept: the bounds of every count, length,
// size and offset taken from the host record or the wire. Those that depend on
// the description alone were made when the plan was built; those that depend
// on the buffers are made here, grouped per run where the walk would make them
// one field after another without anything in between that could change the
// outcome.
#include "codec/plan.h"
#include "codec/walk.h"

namespace cn::codec {

namespace {

// One segment of a run of numbers alone, whose wire room was checked for the
// whole run: the wire bytes it moved. Each direction tells the kinds apart in
// its own way: the decoder by tests in the order of how often they occur, as a
// jump table's one indirect branch predicts worse there.
inline int64_t NumberSeg(const PackSide& sd, const SPlanSeg& s, int64_t hp, int64_t wp) {
  const char* h = sd.pHost + hp;
  char* o = sd.pWire + wp;
  const int64_t n = s.nCount;
  switch (s.nKind) {
    case SEG_BE32:
      CopyBE32Run(o, h, n);
      return 4 * n;
    case SEG_BE16:
      CopyBE16Run(o, h, n);
      return 2 * n;
    default:
      CopyBytes(o, h, n);
      return n;
  }
}

inline int64_t NumberSeg(const UnpackSide& sd, const SPlanSeg& s, int64_t hp, int64_t wp) {
  char* h = sd.pHost + hp;
  const char* w = sd.pWire + wp;
  const int64_t n = s.nCount;
  const int32_t k = s.nKind;
  if (k == SEG_BE32) {
    CopyBE32Run(h, w, n);
    return 4 * n;
  }
  if (k == SEG_RAW) {
    CopyBytes(h, w, n);
    return n;
  }
  if (k == SEG_BE16) {
    CopyBE16Run(h, w, n);
    return 2 * n;
  }
  std::memset(h, 0, static_cast<size_t>(n));  // SEG_ZERO
  return 0;
}

// One segment of a run that holds a string: its wire room checked on its own.
inline bool CheckedSeg(const PackSide& sd, const SPlanSeg& s, int64_t hp, int64_t& wp) {
  const int64_t n = s.nCount;
  switch (s.nKind) {
    case SEG_STRING:
      return PutString(sd.pWire, sd.nWireEnd, wp, sd.pHost + hp, n);
    case SEG_STRING_OPEN:
      return PutString(sd.pWire, sd.nWireEnd, wp, sd.pHost + hp, sd.nHostEnd - hp);
    case SEG_BE32:
      if (wp + 4 * n > sd.nWireEnd) return false;
      CopyBE32Run(sd.pWire + wp, sd.pHost + hp, n);
      wp += 4 * n;
      return true;
    case SEG_BE16:
      if (wp + 2 * n > sd.nWireEnd) return false;
      CopyBE16Run(sd.pWire + wp, sd.pHost + hp, n);
      wp += 2 * n;
      return true;
    default:
      if (wp + n > sd.nWireEnd) return false;
      CopyBytes(sd.pWire + wp, sd.pHost + hp, n);
      wp += n;
      return true;
  }
}

inline bool CheckedSeg(const UnpackSide& sd, const SPlanSeg& s, int64_t hp, int64_t& wp) {
  const int64_t n = s.nCount;
  const int32_t k = s.nKind;
  if (k == SEG_BE32) {
    if (wp + 4 * n > sd.nWireEnd) return false;
    CopyBE32Run(sd.pHost + hp, sd.pWire + wp, n);
    wp += 4 * n;
    return true;
  }
  if (k == SEG_STRING) return GetString(sd.pHost + hp, n, sd.pWire, sd.nWireEnd, wp);
  if (k == SEG_BE16) {
    if (wp + 2 * n > sd.nWireEnd) return false;
    CopyBE16Run(sd.pHost + hp, sd.pWire + wp, n);
    wp += 2 * n;
    return true;
  }
  if (k == SEG_RAW) {
    if (wp + n > sd.nWireEnd) return false;
    CopyBytes(sd.pHost + hp, sd.pWire + wp, n);
    wp += n;
    return true;
  }
  if (k == SEG_STRING_OPEN) return GetString(sd.pHost + hp, sd.nHostEnd - hp, sd.pWire, sd.nWireEnd, wp);
  std::memset(sd.pHost + hp, 0, static_cast<size_t>(n));  // SEG_ZERO
  return true;
}

// Runs the segments of r for nCount (>= 1) instances, the first at host
// offset nBase and each nStep bytes after the one before, with nDepth frames
// in use; *pWp is the wire position. False where the plain walk would fail
// in one of the fields. The checks that hold for all instances at once are
// made once: the depth, the host bytes of the last instance (the highest, as
// steps are not negative) and, for numbers alone, the wire room of all
// instances. The side comes in its members and the position is kept in a
// local: stores through the buffers could otherwise alias them.
template <class Side>
bool RunSegs(const SPlanSeg* pSegs, const SPlanOp& r, decltype(Side::pHost) const pHost, const int64_t nHostEnd,
             decltype(Side::pWire) const pWire, const int64_t nWireEnd, int64_t* pWp, int64_t nBase,
             const int64_t nStep, const int64_t nCount, const int nDepth) {
  const Side side{pHost, nHostEnd, pWire, nWireEnd};
  if (r.nDepthNeed > 0 && nDepth + r.nDepthNeed > DESC_MAX_DEPTH) return false;
  if (nBase + (nCount - 1) * nStep + r.nHostExtent > side.nHostEnd) return false;
  const SPlanSeg* const s0 = pSegs + r.nSegFirst;
  const SPlanSeg* const e = s0 + r.nSegCount;
  int64_t wp = *pWp;
  if (!r.bHasStrings) {
    if (r.bHasNumbers) {
      const int64_t nRoom = side.nWireEnd - wp;
      if (nRoom < 0 || (r.nWireFixed > 0 && nCount > nRoom / r.nWireFixed)) return false;
    }
    for (int64_t i = 0; i < nCount; ++i, nBase += nStep)
      for (const SPlanSeg* s = s0; s != e; ++s) wp += NumberSeg(side, *s, nBase + s->nHostOffset, wp);
  } else {
    for (int64_t i = 0; i < nCount; ++i, nBase += nStep)
      for (const SPlanSeg* s = s0; s != e; ++s)
        if (!CheckedSeg(side, *s, nBase + s->nHostOffset, wp)) return false;
  }
  *pWp = wp;
  return true;
}

// The host position after run r over an instance at host offset nBase.
inline int64_t RunHostEnd(const SPlanOp& r, int64_t nBase, int64_t nHostEnd) {
  return r.bLastAtEnd ? nHostEnd : nBase + r.nHostLast;
}

// The frames' items of a planned walk (see WalkFrames): plan steps.
struct PlanSource {
  using Item = SPlanOp;
  static constexpr bool kRuns = true;
  const SPlanType* pPlans;
  const SPlanOp* pOps;
  const SPlanSeg* pSegs;
  const SPlanType* pTop;

  SWalkChild<SPlanOp> Of(const SPlanType& p) const {
    return {p.pType, pOps + p.nOpFirst, p.nKind, p.nOpCount, p.nHostSize};
  }
  SWalkChild<SPlanOp> Top() const { return Of(*pTop); }
  SWalkChild<SPlanOp> Child(const SPlanOp& o, const SFieldDesc&) const { return Of(pPlans[o.nChildPlan]); }
  static const SFieldDesc& Field(const SPlanOp& o) { return *o.pField; }
  static bool IsRun(const SPlanOp& o) { return o.nOp == OP_RUN; }

  // The run that is the whole instance of child c entered at item nFirst (a
  // union's case, or a structure type of one run), or null.
  static const SPlanOp* InstanceRun(const SWalkChild<SPlanOp>& c, int nFirst) {
    if (nFirst >= c.nItemCount) return nullptr;  // a type without fields
    const SPlanOp* pInst = c.pItems + nFirst;
    return pInst->nOp == OP_RUN && (c.nKind == TYPE_CODE_UNION || c.nItemCount == 1) ? pInst : nullptr;
  }

  // RunSegs of run r with the members of side.
  template <class Side>
  bool Segs(const Side& side, const SPlanOp& r, int64_t& wp, int64_t nBase, int64_t nStep, int64_t nCount,
            int nDepth) const {
    return RunSegs<Side>(pSegs, r, side.pHost, side.nHostEnd, side.pWire, side.nWireEnd, &wp, nBase, nStep, nCount,
                         nDepth);
  }

  // Run r of the instance at host offset nBase, a frame's item.
  template <class Side>
  bool RunStep(const Side& side, const SPlanOp& r, int64_t nBase, int nDepth, int64_t& nAllowance, int64_t& wp,
               int64_t& hp) const {
    nAllowance -= r.nSteps;
    if (nAllowance < 0) return false;
    if (!Segs(side, r, wp, nBase, 0, 1, nDepth)) return false;
    hp = RunHostEnd(r, nBase, side.nHostEnd);
    return true;
  }

  // The nCount instances of nStep bytes from host offset hp of structure or
  // union field f, each of them run r, run in place: the push, each instance's
  // steps, the pop, and the size of each instance where the frame would find
  // it (nParentStart: where the instance holding f began on the wire).
  template <class Side>
  bool RunInstances(const Side& side, const SPlanOp& r, const SFieldDesc& f, int64_t nParentStart, int64_t nCount,
                    int64_t nStep, int nDepth, int64_t& nAllowance, int64_t& wp, int64_t& hp) const {
    nAllowance -= nCount * r.nSteps + 1;  // at most 2^31 * a few thousand
    if (nAllowance < 0) return false;
    const int nWidth = f.nSizeWidth;
    if (nWidth == 0) {
      if (!Segs(side, r, wp, hp, nStep, nCount, nDepth + 1)) return false;
    } else {
      const int nPlace = f.nSizePlace;
      for (int64_t i = 0; i < nCount; ++i) {
        const int64_t nSizePos = InstanceSizePos(nWidth, nPlace, &nParentStart, wp);
        const int64_t nStart = wp;
        if (!Segs(side, r, wp, hp + i * nStep, 0, 1, nDepth + 1)) return false;
        if (!side.Size(wp, nSizePos, nStart, nWidth, nPlace)) return false;
      }
    }
    hp = RunHostEnd(r, hp + (nCount - 1) * nStep, side.nHostEnd);
    return true;
  }
};

template <class Side>
CN_CODEC_WALK_INLINE int RunPlan(const SPlanProgram* prog, EPlanDirection eDirection, int nMsgId, const Side& side,
                                 int* pnResult) {
  *pnResult = 0;
  int nCut = 0;
  const SPlanType* pTop = MessagePlan(prog, eDirection, nMsgId, &nCut);
  if (!pTop) return -1;
  const PlanSource src{prog->plans.data(), prog->ops.data(), prog->segs.data(), pTop};
  return WalkFrames(src, side, nCut, pnResult);
}

}  // namespace

int PackWithPlan(const SPlanProgram* prog, int nMsgId, char* pOut, int nOutCap, const char* pHost, int nHostLen,
                 int* pnWritten) {
  return RunPlan(prog, PLAN_PACK, nMsgId, PackSide{pHost, nHostLen, pOut, nOutCap}, pnWritten);
}

int UnpackWithPlan(const SPlanProgram* prog, int nMsgId, char* pHost, int nHostCap, const char* pNet, int nNetLen,
                   int* pnHostLen) {
  return RunPlan(prog, PLAN_UNPACK, nMsgId, UnpackSide{pHost, nHostCap, pNet, nNetLen}, pnHostLen);
}

}  // namespace cn::codec
