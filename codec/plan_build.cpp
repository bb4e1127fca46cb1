// Building the plans of plan.h from a checked description: runs of fields
// fused where the walk would check them one after another with nothing in
// between that could change the outcome, a field step elsewhere. The encoder
// and the decoder get a program each from the same builder.
#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "codec/plan.h"
#include "codec/walk.h"

namespace cn::codec {

namespace {

// A run as the builder gathers it: segments of numbers of one kind whose
// host bytes follow each other, texts and cleared fields, in wire order. A
// finished run is laid out as pieces (EmitRun).
enum ESeg : int32_t {
  SEG_RAW = 0,          // bytes copied as they are (1- and 8-byte numbers)
  SEG_BE16 = 1,         // 2-byte numbers in network order on the wire
  SEG_BE32 = 2,         // 4-byte numbers in network order on the wire
  SEG_STRING = 3,       // a text in an array of count bytes
  SEG_STRING_OPEN = 4,  // a text that may run to the end of the host buffer
  SEG_ZERO = 5,         // decoder only: count host bytes of a left-out field cleared
};

struct SSeg {
  int64_t hostOffset;  // from the base of the instance the run belongs to
  int64_t count;       // bytes (raw, zero), numbers (BE16/BE32) or array size (string)
  int32_t kind;        // ESeg
  int32_t reserved;
};

// Limits of fusion. Beyond them a field simply stays a step of its own.
constexpr int kInlineDepth = 4;      // nested structure levels fused into a run
constexpr int64_t kInlineCount = 4;  // instances of a nested structure fused
constexpr int kInlineFields = 256;   // field records one run may look at
constexpr int kRunSegments = 64;     // segments of one run

struct Run {
  int64_t segFirst = 0;
  int64_t steps = 0;
  int64_t extent = 0;
  int64_t wire = 0;
  int depthNeed = 0;
  int fieldsSeen = 0;
  int64_t last = 0;        // decoder: host position after the run (from its base)
  bool lastAtEnd = false;  // decoder: the run ends with a text that runs to the host end
  bool numbers = false;
  bool strings = false;

  void SetLast(int64_t n) {
    last = n;
    lastAtEnd = false;
  }
};

struct Builder {
  const char* data;
  int cut;  // 0 already taken as every version
  bool unpack;
  SPlanProgram* p;
  std::vector<SSeg> segs;  // of the runs being gathered
  std::map<std::pair<int32_t, bool>, int> planOf;
  std::vector<int> todo;

  const STypeDesc* TypeAt(int32_t nOffset) const { return reinterpret_cast<const STypeDesc*>(data + nOffset); }

  int PlanFor(int32_t nOffset, bool bPerField) {
    auto it = planOf.find({nOffset, bPerField});
    if (it != planOf.end()) return it->second;
    const STypeDesc* t = TypeAt(nOffset);
    SPlanType pl{};
    pl.type = t;
    pl.kind = t->nKind;
    pl.hostSize = t->nHostSize;
    pl.perField = bPerField;
    const int n = static_cast<int>(p->plans.size());
    p->plans.push_back(pl);
    planOf.emplace(std::make_pair(nOffset, bPerField), n);
    todo.push_back(n);
    return n;
  }

  static int64_t SegBytes(const SSeg& s) {
    return s.kind == SEG_BE16 ? 2 * s.count : (s.kind == SEG_BE32 ? 4 * s.count : s.count);
  }

  bool AddSeg(Run& r, int32_t nKind, int64_t nHostOffset, int64_t nCount) {
    const bool bNumber = nKind == SEG_RAW || nKind == SEG_BE16 || nKind == SEG_BE32;
    if (bNumber && static_cast<int64_t>(segs.size()) > r.segFirst) {
      SSeg& last = segs.back();
      // Wire bytes follow each other in a run; merge where host bytes do too.
      if (last.kind == nKind && last.hostOffset + SegBytes(last) == nHostOffset) {
        last.count += nCount;
        return true;
      }
    }
    if (static_cast<int64_t>(segs.size()) - r.segFirst >= kRunSegments) return false;
    segs.push_back(SSeg{nHostOffset, nCount, nKind, 0});
    return true;
  }

  // Adds field f of an instance at host offset nBase (from the run's base) to
  // run r, level structures below the run's frame. False when f cannot be
  // part of a run; r is then to be thrown away by the caller.
  bool Fuse(Run& r, const SFieldDesc& f, int64_t nBase, int nLevel) {
    if (++r.fieldsSeen > kInlineFields) return false;
    const int64_t hp = nBase + f.nHostOffset;
    if (unpack) {
      // The decoder reads the count first, then clears a left-out field.
      if (f.nCountWidth > 0) return false;
      if (f.nVersion > cut) {
        const int64_t n = LeftOutBytes(f, f.nCount);
        if (hp + n > kRunBytes) return false;
        r.steps += 1;
        r.extent = std::max(r.extent, hp + n);
        r.SetLast(hp);
        return AddSeg(r, SEG_ZERO, hp, n);
      }
    } else if (f.nVersion > cut) {  // left out: one step that reads and writes nothing
      r.steps += 1;
      return true;
    }
    if (f.nCountWidth > 0) return false;
    r.SetLast(hp);
    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
        return false;
      case TYPE_CODE_STRUCT: {
        if (nLevel + 1 > kInlineDepth) return false;
        r.depthNeed = std::max(r.depthNeed, nLevel + 1);
        const int64_t c = f.nCount;
        if (c == 0) {  // the depth check, then nothing
          r.steps += 1;
          return true;
        }
        if (f.nSizeWidth != 0 || c > kInlineCount) return false;
        const STypeDesc* t = TypeAt(f.nTypeOffset);
        if (t->nKind == TYPE_CODE_UNION) return false;
        r.extent = std::max(r.extent, hp + (c - 1) * static_cast<int64_t>(t->nHostSize));
        r.steps += 2;  // the push and the pop
        const SFieldDesc* g = DescFields(t);
        for (int64_t i = 0; i < c; ++i) {
          const int64_t b = hp + i * static_cast<int64_t>(t->nHostSize);
          if (t->nFieldCount == 0) {
            r.steps += 1;  // an instance without fields
            continue;
          }
          for (int k = 0; k < t->nFieldCount; ++k)
            if (!Fuse(r, g[k], b, nLevel + 1)) return false;
        }
        return true;
      }
      case TYPE_CODE_STRING: {
        if (hp + static_cast<int64_t>(f.nCount) > kRunBytes) return false;
        r.steps += 1;
        r.strings = true;
        if (f.nCount > 0) {
          r.extent = std::max(r.extent, hp + static_cast<int64_t>(f.nCount));
          r.SetLast(hp + f.nCount);
          return AddSeg(r, SEG_STRING, hp, f.nCount);
        }
        r.extent = std::max(r.extent, hp);
        r.lastAtEnd = true;
        return AddSeg(r, SEG_STRING_OPEN, hp, 0);
      }
      default: {
        const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * f.nCount;
        if (hp + nTotal > kRunBytes || r.wire + nTotal > kRunBytes) return false;
        r.steps += 1;
        r.numbers = true;
        r.extent = std::max(r.extent, hp + nTotal);
        r.wire += nTotal;
        r.SetLast(hp + nTotal);
        if (nTotal == 0) return true;
        if (f.nElemSize == 2) return AddSeg(r, SEG_BE16, hp, f.nCount);
        if (f.nElemSize == 4) return AddSeg(r, SEG_BE32, hp, f.nCount);
        return AddSeg(r, SEG_RAW, hp, nTotal);  // 1 and 8: as they are
      }
    }
  }

  // Lays the segments of run r (the last ones gathered) out as pieces, in
  // order: a new piece starts where the one before cannot take a segment's
  // next element (after a text, at a gap in the host bytes, at a full list
  // of offsets or a full block).
  void LayOut(const Run& r) {
    std::vector<SPlanPiece>& out = p->pieces;
    enum { EMPTY, ZERO, BLOCK, TEXT } stage = TEXT;  // TEXT: the first item opens a piece
    auto open = [&] {
      out.push_back(SPlanPiece{});
      stage = EMPTY;
    };
    for (size_t k = static_cast<size_t>(r.segFirst); k < segs.size(); ++k) {
      const SSeg& s = segs[k];
      if (s.kind == SEG_ZERO) {
        if (stage != EMPTY) open();
        out.back().zeroOffset = static_cast<int32_t>(s.hostOffset);
        out.back().zeroBytes = static_cast<int32_t>(s.count);
        stage = ZERO;
        continue;
      }
      if (s.kind == SEG_STRING || s.kind == SEG_STRING_OPEN) {
        if (stage == TEXT) open();
        out.back().textOffset = static_cast<int32_t>(s.hostOffset);
        out.back().textRoom = s.kind == SEG_STRING ? static_cast<int32_t>(s.count) : -1;
        stage = TEXT;
        continue;
      }
      const int nWidth = s.kind == SEG_BE32 ? 4 : (s.kind == SEG_BE16 ? 2 : 1);
      const int64_t nBytes = SegBytes(s);
      if (nBytes > kPieceBlock) {  // a long run: a block of its own, copied or turned in a loop
        if (stage >= BLOCK) open();
        SPlanPiece& pc = out.back();
        pc.hostOffset = static_cast<int32_t>(s.hostOffset);
        pc.blockBytes = static_cast<int32_t>(nBytes);
        if (nWidth > 1)
          pc.longWidth = static_cast<uint8_t>(nWidth);
        else
          pc.copy = 1;
        pc.reserved = 1;  // closed to further numbers: only a text joins it
        stage = BLOCK;
        continue;
      }
      int64_t nLeft = nBytes;
      int64_t hp = s.hostOffset;
      while (nLeft > 0) {
        if (stage == TEXT) open();
        SPlanPiece* pc = &out.back();
        if (stage == BLOCK && (pc->reserved != 0 || pc->blockBytes + nWidth > kPieceBlock ||
                               hp != pc->hostOffset + static_cast<int64_t>(pc->blockBytes))) {
          open();
          pc = &out.back();
        }
        if (stage != BLOCK) {
          pc->hostOffset = static_cast<int32_t>(hp);
          stage = BLOCK;
        }
        const int nAt = pc->blockBytes;
        int64_t nTake = nWidth;
        bool bPlaced = true;
        if (nWidth == 4) {
          if (pc->singleCount > 0 && pc->singleAt[pc->singleCount - 1] == nAt - 4 && pc->pairCount < kPiecePairs) {
            // the number before stands alone: both go in one step
            pc->pairAt[pc->pairCount++] = static_cast<uint8_t>(nAt - 4);
            --pc->singleCount;
          } else if (pc->singleCount < kPieceSingles) {
            pc->singleAt[pc->singleCount++] = static_cast<uint8_t>(nAt);
          } else {
            bPlaced = false;
          }
        } else if (nWidth == 2) {
          if (pc->shortCount < kPieceShorts)
            pc->shortAt[pc->shortCount++] = static_cast<uint8_t>(nAt);
          else
            bPlaced = false;
        } else {
          pc->copy = 1;
          nTake = std::min<int64_t>(nLeft, kPieceBlock - nAt);
        }
        if (!bPlaced) {  // a full list: the next piece takes it
          pc->reserved = 1;
          continue;
        }
        pc->blockBytes += static_cast<int32_t>(nTake);
        hp += nTake;
        nLeft -= nTake;
      }
    }
  }

  // Emits run r, its segments laid out as pieces.
  void EmitRun(const Run& r) {
    SPlanOp op{};
    op.kind = OP_RUN;
    op.pieceFirst = static_cast<int32_t>(p->pieces.size());
    op.depthNeed = r.depthNeed;
    op.steps = r.steps;
    op.hostExtent = r.extent;
    op.hasNumbers = r.numbers;
    op.hasStrings = r.strings;
    op.hostLast = r.last;
    op.lastAtEnd = r.lastAtEnd;
    op.childPlan = -1;
    LayOut(r);
    // The most wire bytes of one instance: its numbers, and each text with
    // its length at the size of its array (none for a text that may run to
    // the end of the host buffer).
    int64_t nMost = 0;
    for (size_t k = static_cast<size_t>(op.pieceFirst); k < p->pieces.size(); ++k) {
      SPlanPiece& pc = p->pieces[k];
      pc.reserved = 0;
      if (nMost >= 0) nMost = pc.textRoom < 0 ? -1 : nMost + pc.blockBytes + (pc.textRoom > 0 ? 4 + pc.textRoom : 0);
    }
    op.wireMost = nMost;
    op.pieceCount = static_cast<int32_t>(p->pieces.size()) - op.pieceFirst;
    segs.resize(static_cast<size_t>(r.segFirst));
    p->ops.push_back(op);
  }

  void EmitField(const SFieldDesc& f) {
    SPlanOp op{};
    op.kind = OP_FIELD;
    op.steps = 1;
    op.childPlan = -1;
    op.field = &f;
    if (f.nTypeCode == TYPE_CODE_UNION)
      op.childPlan = PlanFor(f.nTypeOffset, true);  // entered at the chosen case
    else if (f.nTypeCode == TYPE_CODE_STRUCT)
      op.childPlan = PlanFor(f.nTypeOffset, TypeAt(f.nTypeOffset)->nKind == TYPE_CODE_UNION);
    p->ops.push_back(op);
  }

  // Tries field f alone in a new run; emits the run or a field step.
  void EmitAlone(const SFieldDesc& f) {
    Run r;
    r.segFirst = static_cast<int64_t>(segs.size());
    if (Fuse(r, f, 0, 0)) {
      EmitRun(r);
    } else {
      segs.resize(static_cast<size_t>(r.segFirst));
      EmitField(f);
    }
  }

  void Build(int nPlan) {
    const STypeDesc* t = p->plans[nPlan].type;
    const bool bPerField = p->plans[nPlan].perField != 0;
    const SFieldDesc* f = DescFields(t);
    const int nOpFirst = static_cast<int>(p->ops.size());
    if (bPerField) {
      for (int k = 0; k < t->nFieldCount; ++k) EmitAlone(f[k]);
    } else {
      Run r;
      r.segFirst = static_cast<int64_t>(segs.size());
      bool bOpen = false;
      for (int k = 0; k < t->nFieldCount; ++k) {
        // A failed attempt may have grown the run's last segment in place.
        const size_t nSegs = segs.size();
        const bool bHasLast = static_cast<int64_t>(nSegs) > r.segFirst;
        const SSeg last = bHasLast ? segs.back() : SSeg{};
        const Run saved = r;
        if (Fuse(r, f[k], 0, 0)) {
          bOpen = true;
          continue;
        }
        segs.resize(nSegs);
        if (bHasLast) segs.back() = last;
        r = saved;
        if (bOpen) EmitRun(r);
        bOpen = false;
        EmitAlone(f[k]);
        r = Run();
        r.segFirst = static_cast<int64_t>(segs.size());
      }
      if (bOpen) EmitRun(r);
    }
    p->plans[nPlan].opFirst = nOpFirst;
    p->plans[nPlan].opCount = static_cast<int>(p->ops.size()) - nOpFirst;
  }
};

}  // namespace

SPlanProgram* BuildPlanProgram(const STypeDesc* pLib, int nVersion, EPlanDirection eDirection) {
  SPlanProgram* p = new (std::nothrow) SPlanProgram;
  if (!p) return nullptr;
  try {
    p->cut = nVersion;
    p->direction = eDirection;
    Builder b{reinterpret_cast<const char*>(pLib) - pLib->nOwnOffset,
              nVersion == 0 ? DESC_VERSION_ALL : nVersion,
              eDirection == PLAN_UNPACK,
              p,
              {},
              {},
              {}};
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
    p->pieces.shrink_to_fit();
    return p;
  } catch (...) {
    delete p;
    return nullptr;
  }
}

void FreePlanProgram(SPlanProgram* pProgram) { delete pProgram; }

}  // namespace cn::codec
