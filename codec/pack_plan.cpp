// The encoder's plan (see pack_plan.h): built once from a checked description,
// then walked by Pack. Every check of the plain walk is kept; those that depend
// on the description alone are made here, once, and those that depend on the
// host record or the output room are made at run time, grouped per run where
// the walk would make them one field after another without anything in
// between that could change the outcome.
#include "codec/pack_plan.h"

#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "codec/walk.h"

namespace codec {

namespace {

// Limits of fusion. Beyond them a field simply stays a step of its own.
constexpr int kInlineDepth = 4;      // nested structure levels fused into a run
constexpr int64_t kInlineCount = 4;  // instances of a nested structure fused
constexpr int kInlineFields = 256;   // field records one run may look at
constexpr int kRunSegments = 64;     // segments of one run

struct Run {
  int64_t nSegFirst = 0;
  int64_t nSteps = 0;
  int64_t nExtent = 0;
  int64_t nWire = 0;
  int nDepthNeed = 0;
  int nFieldsSeen = 0;
  bool bNumbers = false;
  bool bStrings = false;
};

struct Builder {
  const char* pData;
  int nCut;  // 0 already taken as every version
  SPackProgram* p;
  std::map<std::pair<int32_t, bool>, int> planOf;
  std::vector<int> todo;

  const STypeDesc* TypeAt(int32_t nOffset) const {
    return reinterpret_cast<const STypeDesc*>(pData + nOffset);
  }

  int PlanFor(int32_t nOffset, bool bPerField) {
    auto it = planOf.find({nOffset, bPerField});
    if (it != planOf.end()) return it->second;
    const STypeDesc* t = TypeAt(nOffset);
    SPackPlan pl{};
    pl.pType = t;
    pl.nKind = t->nKind;
    pl.nHostSize = t->nHostSize;
    pl.bPerField = bPerField;
    const int n = static_cast<int>(p->plans.size());
    p->plans.push_back(pl);
    planOf.emplace(std::make_pair(nOffset, bPerField), n);
    todo.push_back(n);
    return n;
  }

  static int64_t SegBytes(const SPackSeg& s) {
    return s.nKind == SEG_BE16 ? 2 * s.nCount : (s.nKind == SEG_BE32 ? 4 * s.nCount : s.nCount);
  }

  bool AddSeg(Run& r, int32_t nKind, int64_t nHostOffset, int64_t nCount) {
    const bool bNumber = nKind == SEG_RAW || nKind == SEG_BE16 || nKind == SEG_BE32;
    if (bNumber && static_cast<int64_t>(p->segs.size()) > r.nSegFirst) {
      SPackSeg& last = p->segs.back();
      // Wire bytes follow each other in a run; merge where host bytes do too.
      if (last.nKind == nKind && last.nHostOffset + SegBytes(last) == nHostOffset) {
        last.nCount += nCount;
        return true;
      }
    }
    if (static_cast<int64_t>(p->segs.size()) - r.nSegFirst >= kRunSegments) return false;
    p->segs.push_back(SPackSeg{nHostOffset, nCount, nKind, 0});
    return true;
  }

  // Adds field f of an instance at host offset nBase (from the run's base) to
  // run r, level structures below the run's frame. False when f cannot be
  // part of a run; r is then to be thrown away by the caller.
  bool Fuse(Run& r, const SFieldDesc& f, int64_t nBase, int nLevel) {
    if (++r.nFieldsSeen > kInlineFields) return false;
    if (f.nVersion > nCut) {  // left out: one step that reads and writes nothing
      r.nSteps += 1;
      return true;
    }
    if (f.nCountWidth > 0) return false;
    const int64_t hp = nBase + f.nHostOffset;
    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
        return false;
      case TYPE_CODE_STRUCT: {
        if (nLevel + 1 > kInlineDepth) return false;
        r.nDepthNeed = std::max(r.nDepthNeed, nLevel + 1);
        const int64_t c = f.nCount;
        if (c == 0) {  // the depth check, then nothing
          r.nSteps += 1;
          return true;
        }
        if (f.nSizeWidth != 0 || c > kInlineCount) return false;
        const STypeDesc* t = TypeAt(f.nTypeOffset);
        if (t->nKind == TYPE_CODE_UNION) return false;
        r.nExtent = std::max(r.nExtent, hp + (c - 1) * static_cast<int64_t>(t->nHostSize));
        r.nSteps += 2;  // the push and the pop
        const SFieldDesc* g = DescFields(t);
        for (int64_t i = 0; i < c; ++i) {
          const int64_t b = hp + i * static_cast<int64_t>(t->nHostSize);
          if (t->nFieldCount == 0) {
            r.nSteps += 1;  // an instance without fields
            continue;
          }
          for (int k = 0; k < t->nFieldCount; ++k)
            if (!Fuse(r, g[k], b, nLevel + 1)) return false;
        }
        return true;
      }
      case TYPE_CODE_STRING: {
        r.nSteps += 1;
        r.bStrings = true;
        if (f.nCount > 0) {
          r.nExtent = std::max(r.nExtent, hp + static_cast<int64_t>(f.nCount));
          return AddSeg(r, SEG_STRING, hp, f.nCount);
        }
        r.nExtent = std::max(r.nExtent, hp);
        return AddSeg(r, SEG_STRING_OPEN, hp, 0);
      }
      default: {
        const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * f.nCount;
        r.nSteps += 1;
        r.bNumbers = true;
        r.nExtent = std::max(r.nExtent, hp + nTotal);
        r.nWire += nTotal;
        if (nTotal == 0) return true;
        if (f.nElemSize == 2) return AddSeg(r, SEG_BE16, hp, f.nCount);
        if (f.nElemSize == 4) return AddSeg(r, SEG_BE32, hp, f.nCount);
        return AddSeg(r, SEG_RAW, hp, nTotal);  // 1 and 8: as they are
      }
    }
  }

  void EmitRun(const Run& r) {
    SPackOp op{};
    op.nOp = OP_RUN;
    op.nSegFirst = static_cast<int32_t>(r.nSegFirst);
    op.nSegCount = static_cast<int32_t>(static_cast<int64_t>(p->segs.size()) - r.nSegFirst);
    op.nDepthNeed = r.nDepthNeed;
    op.nSteps = r.nSteps;
    op.nHostExtent = r.nExtent;
    op.nWireFixed = r.nWire;
    op.bHasNumbers = r.bNumbers;
    op.bHasStrings = r.bStrings;
    op.nChildPlan = -1;
    p->ops.push_back(op);
  }

  void EmitField(const SFieldDesc& f) {
    SPackOp op{};
    op.nOp = OP_FIELD;
    op.nSteps = 1;
    op.nChildPlan = -1;
    op.pField = &f;
    if (f.nTypeCode == TYPE_CODE_UNION)
      op.nChildPlan = PlanFor(f.nTypeOffset, true);  // entered at the chosen case
    else if (f.nTypeCode == TYPE_CODE_STRUCT)
      op.nChildPlan = PlanFor(f.nTypeOffset, TypeAt(f.nTypeOffset)->nKind == TYPE_CODE_UNION);
    p->ops.push_back(op);
  }

  // Tries field f alone in a new run; emits the run or a field step.
  void EmitAlone(const SFieldDesc& f) {
    Run r;
    r.nSegFirst = static_cast<int64_t>(p->segs.size());
    if (Fuse(r, f, 0, 0)) {
      EmitRun(r);
    } else {
      p->segs.resize(static_cast<size_t>(r.nSegFirst));
      EmitField(f);
    }
  }

  void Build(int nPlan) {
    const STypeDesc* t = p->plans[nPlan].pType;
    const bool bPerField = p->plans[nPlan].bPerField != 0;
    const SFieldDesc* f = DescFields(t);
    const int nOpFirst = static_cast<int>(p->ops.size());
    if (bPerField) {
      for (int k = 0; k < t->nFieldCount; ++k) EmitAlone(f[k]);
    } else {
      Run r;
      r.nSegFirst = static_cast<int64_t>(p->segs.size());
      bool bOpen = false;
      for (int k = 0; k < t->nFieldCount; ++k) {
        // A failed attempt may have grown the run's last segment in place.
        const size_t nSegs = p->segs.size();
        const bool bHasLast = static_cast<int64_t>(nSegs) > r.nSegFirst;
        const SPackSeg last = bHasLast ? p->segs.back() : SPackSeg{};
        const Run saved = r;
        if (Fuse(r, f[k], 0, 0)) {
          bOpen = true;
          continue;
        }
        p->segs.resize(nSegs);
        if (bHasLast) p->segs.back() = last;
        r = saved;
        if (bOpen) EmitRun(r);
        bOpen = false;
        EmitAlone(f[k]);
        r = Run();
        r.nSegFirst = static_cast<int64_t>(p->segs.size());
      }
      if (bOpen) EmitRun(r);
    }
    p->plans[nPlan].nOpFirst = nOpFirst;
    p->plans[nPlan].nOpCount = static_cast<int>(p->ops.size()) - nOpFirst;
  }
};

// One frame of the planned walk; as SFrame, with ops in place of fields.
struct SPlanFrame {
  const SPackOp* pOps;
  int nOpCount;
  int nKind;
  int nWidth;
  int nPlace;
  int nOp;
  int nHostStep;
  int64_t nRemaining;
  int64_t nBase;
  int64_t nStart;
  int64_t nSizePos;
};

// Writes the text of an array of nRoom bytes at s to the output position op
// (moved on). False when the text does not end inside its array or the
// output has no room for it.
inline bool PutString(char* pOut, int64_t nOutEnd, int64_t& op, const char* s, int64_t nRoom) {
  if (nRoom <= 0) return false;
  const int64_t nLen = FindNul(s, nRoom);
  if (nLen < 0) return false;  // the text must end inside its array
  const int64_t n = nLen + 1;
  if (op + 4 + n > nOutEnd) return false;
  platform::StoreBe32(pOut + op, static_cast<uint32_t>(n));
  CopyBytes(pOut + op + 4, s, n);
  op += 4 + n;
  return true;
}

// Runs the segments of r for nCount (>= 1) instances, the first at host
// offset nBase and each nStep bytes after the one before, with nDepth frames
// in use; *pOp is the output position. False where the plain walk would fail
// in one of the fields. The checks that hold for all instances at once are
// made once: the depth, the host bytes of the last instance (the highest, as
// steps are not negative) and, for numbers alone, the output room of all
// instances. Positions are kept in locals: stores through the output could
// otherwise alias them.
bool RunSegs(const SPackSeg* pSegs, const SPackOp& r, char* const pOut, const int64_t nOutEnd,
             const char* const pHost, const int64_t nHostEnd, int64_t* pOp, int64_t nBase, const int64_t nStep,
             const int64_t nCount, const int nDepth) {
  if (r.nDepthNeed > 0 && nDepth + r.nDepthNeed > DESC_MAX_DEPTH) return false;
  if (nBase + (nCount - 1) * nStep + r.nHostExtent > nHostEnd) return false;
  const SPackSeg* const s0 = pSegs + r.nSegFirst;
  const SPackSeg* const e = s0 + r.nSegCount;
  int64_t op = *pOp;
  if (!r.bHasStrings) {
    if (r.bHasNumbers) {
      const int64_t nRoom = nOutEnd - op;
      if (nRoom < 0 || (r.nWireFixed > 0 && nCount > nRoom / r.nWireFixed)) return false;
    }
    for (int64_t i = 0; i < nCount; ++i, nBase += nStep) {
      for (const SPackSeg* s = s0; s != e; ++s) {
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
    for (const SPackSeg* s = s0; s != e; ++s) {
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

SPackProgram* BuildPackProgram(const STypeDesc* pLib, int nVersion) {
  SPackProgram* p = new (std::nothrow) SPackProgram;
  if (!p) return nullptr;
  try {
    p->nCut = nVersion;
    Builder b{reinterpret_cast<const char*>(pLib) - pLib->nOwnOffset, nVersion == 0 ? DESC_VERSION_ALL : nVersion,
              p, {}, {}};
    const SFieldDesc* f = DescFields(pLib);
    const int n = pLib->nFieldCount;
    p->msgPlan.assign(static_cast<size_t>(f[n - 1].nId) + 1, -1);
    for (int i = 0; i < n; ++i) {
      if (f[i].nId == 0 || f[i].nTypeOffset == DESC_NO_TYPE) continue;
      // The message frame walks its type as its kind says: one field for a union.
      p->msgPlan[f[i].nId] = b.PlanFor(f[i].nTypeOffset, b.TypeAt(f[i].nTypeOffset)->nKind == TYPE_CODE_UNION);
    }
    while (!b.todo.empty()) {
      const int k = b.todo.back();
      b.todo.pop_back();
      b.Build(k);
    }
    // Exactly sized: the plan lives as long as the codec, and a stray read
    // past an array is then outside its allocation.
    p->plans.shrink_to_fit();
    p->ops.shrink_to_fit();
    p->segs.shrink_to_fit();
    return p;
  } catch (...) {
    delete p;
    return nullptr;
  }
}

void FreePackProgram(SPackProgram* pProgram) { delete pProgram; }

int PackWithPlan(const SPackProgram* prog, int nMsgId, char* pOut, int nOutCap, const char* pHost, int nHostLen,
                 int* pnWritten) {
  *pnWritten = 0;
  if (!prog || nMsgId < 0 || nMsgId >= static_cast<int>(prog->msgPlan.size())) return -1;
  const int nPlan = prog->msgPlan[nMsgId];
  if (nPlan < 0) return -1;
  const SPackPlan* pPlans = prog->plans.data();
  const SPackOp* pOps = prog->ops.data();
  const SPackPlan& top = pPlans[nPlan];
  const int nCut = prog->nCut == 0 ? DESC_VERSION_ALL : prog->nCut;
  if (top.pType->nVersion > nCut) return -1;

  const SPackSeg* pSegs = prog->segs.data();
  const int64_t nHostEnd = nHostLen;
  const int64_t nOutEnd = nOutCap;
  int64_t op = 0;  // output position
  int64_t nAllowance = WalkAllowance(nHostLen, nOutCap);

  SPlanFrame st[DESC_MAX_DEPTH];
  int nDepth = 1;
  st[0] = SPlanFrame{pOps + top.nOpFirst, top.nOpCount, top.nKind, 0, 0, 0, top.nHostSize, 1, 0, 0, 0};
  int nPending = 0;

  auto instanceDone = [&](SPlanFrame& fr) { FrameInstanceDone(fr, nPending, op); };
  auto fieldDone = [&](SPlanFrame& fr) { FrameFieldDone(fr, fr.nOp, fr.nOpCount, nPending, op); };
  auto beginInstance = [&](SPlanFrame& fr, const SPlanFrame* pParent) {
    FrameBeginInstance(fr, pParent, op);
  };

  // Reads the count of field f for the instance at nBase; -1 on a failure.
  auto countOf = [&](const SFieldDesc& f, int64_t nBase) -> int64_t {
    int64_t nCount = f.nCount;
    if (f.nCountWidth > 0) {
      const int64_t cp = nBase + f.nCountOffset;
      if (cp + SizeFieldBytes(f.nCountWidth) > nHostEnd) return -1;
      nCount = ReadHostValue(pHost + cp, f.nCountWidth);
      if (nCount < 0) return -1;
    }
    if (f.nCount != 0 && nCount > f.nCount) return -1;
    return nCount;
  };

  for (;;) {
    SPlanFrame& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!WriteSize(pOut, op, nOutEnd, fr.nSizePos, fr.nStart, nPending, fr.nPlace)) return -1;
      nPending = 0;
      if (fr.nRemaining > 0) beginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr);
    }

    if (fr.nRemaining <= 0) {
      if (--nAllowance < 0) return -1;
      if (--nDepth == 0) break;
      fieldDone(st[nDepth - 1]);
      continue;
    }
    if (fr.nOp >= fr.nOpCount) {  // a type without fields encodes nothing
      if (--nAllowance < 0) return -1;
      instanceDone(fr);
      continue;
    }

    const SPackOp& o = fr.pOps[fr.nOp];
    if (o.nOp == OP_RUN) {
      nAllowance -= o.nSteps;
      if (nAllowance < 0) return -1;
      if (!RunSegs(pSegs, o, pOut, nOutEnd, pHost, nHostEnd, &op, fr.nBase, 0, 1, nDepth)) return -1;
      fieldDone(fr);
      continue;
    }

    if (--nAllowance < 0) return -1;
    const SFieldDesc& f = *o.pField;
    if (f.nVersion > nCut) {
      fieldDone(fr);
      continue;
    }
    const int64_t hp = fr.nBase + f.nHostOffset;
    const int64_t nCount = countOf(f, fr.nBase);
    if (nCount < 0) return -1;

    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
      case TYPE_CODE_STRUCT: {
        if (nDepth == DESC_MAX_DEPTH) return -1;
        if (nCount <= 0) {
          fieldDone(fr);
          break;
        }
        const SPackPlan& cp = pPlans[o.nChildPlan];
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          const int64_t sp = fr.nBase + f.nSelectorOffset;
          if (sp + SizeFieldBytes(f.nSelectorWidth) > nHostEnd) return -1;
          nFirst = ChooseCase(cp.pType, ReadHostValue(pHost + sp, f.nSelectorWidth));
          if (nFirst < 0 || DescFields(cp.pType)[nFirst].nVersion > nCut) {
            // No usable case: the union is left out and the instance ends.
            instanceDone(fr);
            if (fr.nKind != TYPE_CODE_UNION) fr.nOp = 0;
            break;
          }
        }
        const int64_t nStep = cp.nHostSize;
        if (hp + (nCount - 1) * nStep > nHostEnd) return -1;
        // An instance that is one run (a union's case, or a structure type of
        // one run) runs in place: the push, each instance's steps, the pop, and
        // the size of each instance as the frame would reserve and write it.
        const SPackOp* pInst = nFirst < cp.nOpCount ? pOps + cp.nOpFirst + nFirst : nullptr;  // none: no fields
        if (pInst && pInst->nOp == OP_RUN && (cp.nKind == TYPE_CODE_UNION || cp.nOpCount == 1)) {
          const SPackOp& r = *pInst;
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
          fieldDone(fr);
          break;
        }
        SPlanFrame& child = st[nDepth];
        child = SPlanFrame{pOps + cp.nOpFirst, cp.nOpCount, cp.nKind, f.nSizeWidth, f.nSizePlace, nFirst,
                           cp.nHostSize, nCount, hp, 0, 0};
        beginInstance(child, &fr);
        ++nDepth;
        break;
      }
      case TYPE_CODE_STRING: {
        const int64_t nRoom = f.nCount != 0 ? f.nCount : nHostEnd - hp;
        if (hp > nHostEnd || nRoom > nHostEnd - hp) return -1;
        if (!PutString(pOut, nOutEnd, op, pHost + hp, nRoom)) return -1;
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
