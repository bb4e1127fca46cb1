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

// Two 4-byte numbers side by side in 8 bytes, each turned into the other
// byte order in place: the 8 bytes reversed, then the two halves swapped.
inline uint64_t SwapPair(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  v = __builtin_bswap64(v);
#else
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  v = (v << 32) | (v >> 32);
#endif
  return (v << 32) | (v >> 32);
}

// The numbers of one piece from pIn to pOut, host to wire bytes for the
// encoder and wire to host bytes for the decoder (the same turn of bytes).
inline void MovePair32(char* pOut, const char* pIn) {
  uint64_t v;
  std::memcpy(&v, pIn, 8);
  v = SwapPair(v);
  std::memcpy(pOut, &v, 8);
}
inline void MoveBE32(char* pOut, const char* pIn) {
  uint32_t v;
  std::memcpy(&v, pIn, 4);
  cn::platform::StoreBe32(pOut, v);
}
inline void MoveBE16(char* pOut, const char* pIn) {
  uint16_t v;
  std::memcpy(&v, pIn, 2);
  cn::platform::StoreBe16(pOut, v);
}

// The block of piece pc from pIn to pOut: its raw bytes in one copy, then
// each number turned at its offset, the short lists unrolled.
CN_CODEC_WALK_INLINE void PieceBlock(const SPlanPiece& pc, char* pOut, const char* pIn) {
  static_assert(kPiecePairs == 4 && kPieceSingles == 2 && kPieceShorts == 4, "the steps below are unrolled");
  if (pc.longWidth != 0) {
    if (pc.longWidth == 4)
      CopyBE32Run(pOut, pIn, pc.blockBytes / 4);
    else
      CopyBE16Run(pOut, pIn, pc.blockBytes / 2);
    return;
  }
  if (pc.copy) CopyBytes(pOut, pIn, pc.blockBytes);
  if (const int n = pc.pairCount) {
    MovePair32(pOut + pc.pairAt[0], pIn + pc.pairAt[0]);
    if (n > 1) {
      MovePair32(pOut + pc.pairAt[1], pIn + pc.pairAt[1]);
      if (n > 2) {
        MovePair32(pOut + pc.pairAt[2], pIn + pc.pairAt[2]);
        if (n > 3) MovePair32(pOut + pc.pairAt[3], pIn + pc.pairAt[3]);
      }
    }
  }
  if (const int n = pc.singleCount) {
    MoveBE32(pOut + pc.singleAt[0], pIn + pc.singleAt[0]);
    if (n > 1) MoveBE32(pOut + pc.singleAt[1], pIn + pc.singleAt[1]);
  }
  if (const int n = pc.shortCount) {
    MoveBE16(pOut + pc.shortAt[0], pIn + pc.shortAt[0]);
    if (n > 1) {
      MoveBE16(pOut + pc.shortAt[1], pIn + pc.shortAt[1]);
      if (n > 2) {
        MoveBE16(pOut + pc.shortAt[2], pIn + pc.shortAt[2]);
        if (n > 3) MoveBE16(pOut + pc.shortAt[3], pIn + pc.shortAt[3]);
      }
    }
  }
}

// The pieces [p0, pe) of one instance at host offset nBase; wp is the wire
// position. kChecked: every block and text checks its wire room; else the
// caller found room for the instance's most wire bytes (texts at the size
// of their arrays), and only the texts' own checks remain.
template <bool kChecked>
CN_CODEC_WALK_INLINE bool InstancePieces(const PackSide& sd, const SPlanPiece* p0, const SPlanPiece* pe, int64_t nBase,
                                         int64_t& wp) {
  const char* const h = sd.host + nBase;
  for (const SPlanPiece* pc = p0; pc != pe; ++pc) {
    if (const int64_t nb = pc->blockBytes) {
      if (kChecked && wp + nb > sd.wireEnd) return false;
      PieceBlock(*pc, sd.wire + wp, h + pc->hostOffset);
      wp += nb;
    }
    if (const int64_t nRoom = pc->textRoom) {
      const int64_t tp = nBase + pc->textOffset;
      const char* const t = sd.host + tp;
      const int64_t nLen = FindNul(t, nRoom > 0 ? nRoom : sd.hostEnd - tp);
      if (nLen < 0) return false;  // the text must end inside its array
      const int64_t n = nLen + 1;
      if (kChecked && wp + 4 + n > sd.wireEnd) return false;
      cn::platform::StoreBe32(sd.wire + wp, static_cast<uint32_t>(n));
      CopyBytes(sd.wire + wp + 4, t, n);
      wp += 4 + n;
    }
  }
  return true;
}

template <bool kChecked>
CN_CODEC_WALK_INLINE bool InstancePieces(const UnpackSide& sd, const SPlanPiece* p0, const SPlanPiece* pe,
                                         int64_t nBase, int64_t& wp) {
  char* const h = sd.host + nBase;
  for (const SPlanPiece* pc = p0; pc != pe; ++pc) {
    if (pc->zeroBytes != 0) std::memset(h + pc->zeroOffset, 0, static_cast<size_t>(pc->zeroBytes));
    if (const int64_t nb = pc->blockBytes) {
      if (kChecked && wp + nb > sd.wireEnd) return false;
      PieceBlock(*pc, h + pc->hostOffset, sd.wire + wp);
      wp += nb;
    }
    if (const int64_t nRoom = pc->textRoom) {
      const int64_t tp = nBase + pc->textOffset;
      if (!GetString(sd.host + tp, nRoom > 0 ? nRoom : sd.hostEnd - tp, sd.wire, sd.wireEnd, wp)) return false;
    }
  }
  return true;
}

// The instance at host offset nBase and the next ones, nStep bytes apart,
// nCount (>= 1) in all.
template <bool kChecked, class Side>
CN_CODEC_WALK_INLINE bool InstancesPieces(const Side& sd, const SPlanPiece* p0, const SPlanPiece* pe, int64_t nBase,
                                          const int64_t nStep, const int64_t nCount, int64_t& wp) {
  for (int64_t i = 0; i < nCount; ++i, nBase += nStep)
    if (!InstancePieces<kChecked>(sd, p0, pe, nBase, wp)) return false;
  return true;
}

// Runs the pieces of r for nCount (>= 1) instances, the first at host
// offset nBase and each nStep bytes after the one before, with nDepth frames
// in use; *pWp is the wire position. False where the plain walk would fail
// in one of the fields. The checks that hold for all instances at once are
// made once: the depth, the host bytes of the last instance (the highest,
// as steps are not negative) and, where the instances have a most of wire
// bytes and there is room for all of them at their most, the wire room. The side comes in its members and the position
// is kept in a local: stores through the buffers could otherwise alias them.
template <class Side>
bool RunPieces(const SPlanPiece* pieces, const SPlanOp& r, decltype(Side::host) const host, const int64_t hostEnd,
               decltype(Side::wire) const wire, const int64_t wireEnd, int64_t* pWp, int64_t nBase, const int64_t nStep,
               const int64_t nCount, const int nDepth) {
  const Side side{host, hostEnd, wire, wireEnd};
  if (r.depthNeed > 0 && nDepth + r.depthNeed > DESC_MAX_DEPTH) return false;
  if (nBase + (nCount - 1) * nStep + r.hostExtent > side.hostEnd) return false;
  int64_t wp = *pWp;
  // A size reserved in front of an instance may have put the position past
  // the end: then the first field that touches the wire fails, a number of
  // count 0 too, as would every later one.
  if (wp > side.wireEnd && (r.hasNumbers || r.hasStrings)) return false;
  const SPlanPiece* const p0 = pieces + r.pieceFirst;
  const int64_t nMost = r.wireMost;
  const bool bRoom = nMost == 0 || (nMost > 0 && nCount <= (side.wireEnd - wp) / nMost);
  const SPlanPiece* const pe = p0 + r.pieceCount;
  if (!(bRoom ? InstancesPieces<false>(side, p0, pe, nBase, nStep, nCount, wp)
              : InstancesPieces<true>(side, p0, pe, nBase, nStep, nCount, wp)))
    return false;
  *pWp = wp;
  return true;
}

// The host position after run r over an instance at host offset nBase.
inline int64_t RunHostEnd(const SPlanOp& r, int64_t nBase, int64_t hostEnd) {
  return r.lastAtEnd ? hostEnd : nBase + r.hostLast;
}

// The frames' items of a planned walk (see WalkFrames): plan steps.
struct PlanSource {
  using Item = SPlanOp;
  static constexpr bool kRuns = true;
  const SPlanType* plans;
  const SPlanOp* ops;
  const SPlanPiece* pieces;
  const SPlanType* top;

  SWalkChild<SPlanOp> Of(const SPlanType& p) const { return {p.type, ops + p.opFirst, p.kind, p.opCount, p.hostSize}; }
  SWalkChild<SPlanOp> Top() const { return Of(*top); }
  SWalkChild<SPlanOp> Child(const SPlanOp& o, const SFieldDesc&) const { return Of(plans[o.childPlan]); }
  static const SFieldDesc& Field(const SPlanOp& o) { return *o.field; }
  static bool IsRun(const SPlanOp& o) { return o.kind == OP_RUN; }

  // The run that is the whole instance of child c entered at item nFirst (a
  // union's case, or a structure type of one run), or null.
  static const SPlanOp* InstanceRun(const SWalkChild<SPlanOp>& c, int nFirst) {
    if (nFirst >= c.itemCount) return nullptr;  // a type without fields
    const SPlanOp* pInst = c.items + nFirst;
    return pInst->kind == OP_RUN && (c.kind == TYPE_CODE_UNION || c.itemCount == 1) ? pInst : nullptr;
  }

  // RunPieces of run r with the members of side.
  template <class Side>
  bool Pieces(const Side& side, const SPlanOp& r, int64_t& wp, int64_t nBase, int64_t nStep, int64_t nCount,
              int nDepth) const {
    return RunPieces<Side>(pieces, r, side.host, side.hostEnd, side.wire, side.wireEnd, &wp, nBase, nStep, nCount,
                           nDepth);
  }

  // Run r of the instance at host offset nBase, a frame's item.
  template <class Side>
  bool RunStep(const Side& side, const SPlanOp& r, int64_t nBase, int nDepth, int64_t& nAllowance, int64_t& wp,
               int64_t& hp) const {
    nAllowance -= r.steps;
    if (nAllowance < 0) return false;
    if (!Pieces(side, r, wp, nBase, 0, 1, nDepth)) return false;
    hp = RunHostEnd(r, nBase, side.hostEnd);
    return true;
  }

  // The nCount instances of nStep bytes from host offset hp of structure or
  // union field f, each of them run r, run in place: the push, each instance's
  // steps, the pop, and the size of each instance where the frame would find
  // it (nParentStart: where the instance holding f began on the wire).
  template <class Side>
  bool RunInstances(const Side& side, const SPlanOp& r, const SFieldDesc& f, int64_t nParentStart, int64_t nCount,
                    int64_t nStep, int nDepth, int64_t& nAllowance, int64_t& wp, int64_t& hp) const {
    nAllowance -= nCount * r.steps + 1;  // at most 2^31 * a few thousand
    if (nAllowance < 0) return false;
    const int nWidth = f.nSizeWidth;
    if (nWidth == 0) {
      if (!Pieces(side, r, wp, hp, nStep, nCount, nDepth + 1)) return false;
    } else {
      const int nPlace = f.nSizePlace;
      for (int64_t i = 0; i < nCount; ++i) {
        const int64_t nSizePos = InstanceSizePos(nWidth, nPlace, &nParentStart, wp);
        const int64_t nStart = wp;
        if (!Pieces(side, r, wp, hp + i * nStep, 0, 1, nDepth + 1)) return false;
        if (!side.Size(wp, nSizePos, nStart, nWidth, nPlace)) return false;
      }
    }
    hp = RunHostEnd(r, hp + (nCount - 1) * nStep, side.hostEnd);
    return true;
  }
};

template <class Side>
CN_CODEC_WALK_INLINE int RunPlan(const SPlanProgram* prog, EPlanDirection eDirection, int nMsgId, const Side& side,
                                 int* pnResult) {
  *pnResult = 0;
  int nCut = 0;
  const SPlanType* top = MessagePlan(prog, eDirection, nMsgId, &nCut);
  if (!top) return -1;
  const PlanSource src{prog->plans.data(), prog->ops.data(), prog->pieces.data(), top};
  return WalkFrames(src, side, nCut, pnResult);
}

}  // namespace

int PackWithPlan(const SPlanProgram* prog, int nMsgId, char* pOut, int nOutCap, const char* host, int nHostLen,
                 int* pnWritten) {
  return RunPlan(prog, PLAN_PACK, nMsgId, PackSide{host, nHostLen, pOut, nOutCap}, pnWritten);
}

int UnpackWithPlan(const SPlanProgram* prog, int nMsgId, char* host, int nHostCap, const char* pNet, int nNetLen,
                   int* pnHostLen) {
  return RunPlan(prog, PLAN_UNPACK, nMsgId, UnpackSide{host, nHostCap, pNet, nNetLen}, pnHostLen);
}

}  // namespace cn::codec
