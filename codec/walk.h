#pragma once
// The walk of the codec and its pieces: the frame stack, the host-order reads
// of counts and selectors, the choice of a union case, the two directions'
// steps (over the byte steps of codec/wire_bytes.h), the walk loop that the
// plain walk (over the field records) and the plans (over their steps)
// share. Internal to the codec; the description checks are in codec/check.h.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/description.h"
#include "codec/type_table.h"
#include "codec/wire_bytes.h"
#include "platform/platform.h"

namespace cn::codec {

// One level of nesting of the walk: what the plain walks and the plans keep
// alike. Positions are offsets from the start of the host buffer and of the
// wire bytes, so no pointer is ever formed outside a buffer.
struct SFrameState {
  int kind;           // the type's kind: a union instance holds one item
  int width;          // size-field width of this frame's instances
  int place;          // size-field place of this frame's instances
  int item;           // field (or plan step) being walked
  int itemCount;      // fields (or plan steps) of one instance
  int hostStep;       // host size of one instance
  int64_t remaining;  // instances still to walk
  int64_t base;       // host offset of the current instance
  int64_t start;      // wire offset where the current instance began
  int64_t sizePos;    // wire offset of the current instance's size
};

// A frame of a walk over items of type Item: the field records as they stand
// for the plain walk, plan steps for the plans.
template <class Item>
struct SWalkFrame : SFrameState {
  const Item* items;
};

// What a frame walks: a type record (the outermost type, or the one a
// structure or union field enters), with the items, kind, item count and host
// step of the frame that walks it.
template <class Item>
struct SWalkChild {
  const STypeDesc* type;
  const Item* items;
  int kind;
  int itemCount;
  int hostStep;
};

// Frame bookkeeping shared by the plain walk and the plans; pos is the walk's
// wire position.

// One instance of fr is done: the next starts, with its size still to find.
inline void FrameInstanceDone(SFrameState& fr, int& nPending, int64_t pos) {
  --fr.remaining;
  fr.base += fr.hostStep;
  nPending = fr.width;
  if (fr.width == 0) fr.start = pos;  // a frame without a size: next instance starts here
}

// The current item of fr is done; a union instance holds one.
inline void FrameFieldDone(SFrameState& fr, int& nPending, int64_t pos) {
  if (fr.kind == TYPE_CODE_UNION) {
    FrameInstanceDone(fr, nPending, pos);
    return;
  }
  if (++fr.item >= fr.itemCount) {
    fr.item = 0;
    FrameInstanceDone(fr, nPending, pos);
  }
}

// The current instance of fr ends early (a union field without a usable
// case): a structure's next instance starts from its first item again, a
// union frame keeps its chosen case.
inline void FrameInstanceCut(SFrameState& fr, int& nPending, int64_t pos) {
  FrameInstanceDone(fr, nPending, pos);
  if (fr.kind != TYPE_CODE_UNION) fr.item = 0;
}

// An instance whose size has width nWidth (0: none) and place nPlace begins
// at pos: steps over a size placed before it (place < 0). Returns where its
// size goes: in front of it, or at nPlace in the parent instance that began at
// *pParentStart (0 without a size or a parent).
inline int64_t InstanceSizePos(int nWidth, int nPlace, const int64_t* pParentStart, int64_t& pos) {
  if (nWidth != 0 && nPlace < 0) {
    const int64_t nSizePos = pos;
    pos += -static_cast<int64_t>(nPlace);
    return nSizePos;
  }
  return nWidth != 0 && pParentStart ? *pParentStart + nPlace : 0;
}

// A new instance of fr begins at pos.
inline void FrameBeginInstance(SFrameState& fr, const SFrameState* pParent, int64_t& pos) {
  fr.sizePos = InstanceSizePos(fr.width, fr.place, pParent ? &pParent->start : nullptr, pos);
  fr.start = pos;
}

// The outermost frame: one instance of type t at the start of both buffers,
// without a size.
template <class Item>
inline void FrameOuter(SWalkFrame<Item>& fr, const SWalkChild<Item>& t) {
  fr.kind = t.kind;
  fr.width = fr.place = fr.item = 0;
  fr.itemCount = t.itemCount;
  fr.hostStep = t.hostStep;
  fr.remaining = 1;
  fr.base = fr.start = fr.sizePos = 0;
  fr.items = t.items;
}

// Pushes the frame of structure or union field f over st[nDepth - 1]: nCount
// instances of child c from host offset hp, walked from item nFirst.
template <class Item>
inline void FramePush(SWalkFrame<Item>* st, int& nDepth, const SFieldDesc& f, const SWalkChild<Item>& c, int nFirst,
                      int64_t nCount, int64_t hp, int64_t& pos) {
  SWalkFrame<Item>& child = st[nDepth];
  child.kind = c.kind;
  child.width = f.nSizeWidth;
  child.place = f.nSizePlace;
  child.item = nFirst;
  child.itemCount = c.itemCount;
  child.hostStep = c.hostStep;
  child.remaining = nCount;
  child.base = hp;
  child.items = c.items;
  FrameBeginInstance(child, &st[nDepth - 1], pos);
  ++nDepth;
}

// True when every one of nCount (>= 1) instances of nStep bytes from host
// offset hp starts inside the host buffer.
inline bool InstancesStartInside(int64_t hp, int64_t nCount, int64_t nStep, int64_t hostEnd) {
  return hp + (nCount - 1) * nStep <= hostEnd;
}

// Reads a count, selector or size of width w from host memory at p: width 2
// unsigned 16-bit, 4 signed 32-bit, any other width unsigned 8-bit.
inline int64_t ReadHostValue(const char* p, int w) {
  if (w == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (w == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return static_cast<uint8_t>(*p);
}

// Chooses the case of union type pType for selector nSel; -1 when none.
inline int ChooseCase(const STypeDesc* pType, int64_t nSel) {
  const int n = pType->nFieldCount;
  const SFieldDesc* f = DescFields(pType);
  if (n <= 0) return -1;
  const int nDefault = f[0].nId == DESC_DEFAULT_CASE ? 0 : -1;
  const int64_t k = nSel - f[0].nId;
  if (k >= 0 && k < n && f[k].nId == nSel) return static_cast<int>(k);
  if (n < 16) {
    for (int i = 0; i < n; ++i)
      if (f[i].nId == nSel) return i;
    return nDefault;
  }
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (f[mid].nId == nSel) return mid;
    if (nSel < f[mid].nId)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nDefault;
}

// The element count of field f for the instance at host offset nBase: read
// from its count field in the host record where it has one, else its fixed
// count. -1 when the count field lies outside the host buffer, or the count
// is negative or above the field's maximum.
inline int64_t FieldCount(const SFieldDesc& f, const char* host, int64_t nBase, int64_t hostEnd) {
  int64_t nCount = f.nCount;
  if (f.nCountWidth > 0) {
    const int64_t cp = nBase + f.nCountOffset;
    if (cp + SizeFieldBytes(f.nCountWidth) > hostEnd) return -1;
    nCount = ReadHostValue(host + cp, f.nCountWidth);
    if (nCount < 0) return -1;
  }
  if (f.nCount != 0 && nCount > f.nCount) return -1;
  return nCount;
}

enum { CASE_NONE = -1, CASE_BAD_SELECTOR = -2 };

// The case of union field f (over type pChild) for the instance at host
// offset nBase, chosen by the selector in the host record: its field index,
// CASE_NONE when no case matches or the one that does is newer than the
// cut-off nCut, CASE_BAD_SELECTOR when the selector lies outside the host.
inline int FieldCase(const SFieldDesc& f, const STypeDesc* pChild, const char* host, int64_t nBase, int64_t hostEnd,
                     int nCut) {
  const int64_t sp = nBase + f.nSelectorOffset;
  if (sp + SizeFieldBytes(f.nSelectorWidth) > hostEnd) return CASE_BAD_SELECTOR;
  const int k = ChooseCase(pChild, ReadHostValue(host + sp, f.nSelectorWidth));
  if (k < 0 || DescFields(pChild)[k].nVersion > nCut) return CASE_NONE;
  return k;
}

// The steps of WalkFrames that end a walk, as it tells its side (Failed)
// before it returns -1: the walks that run messages ignore it, the walk
// that explains a failure afterwards (explain.cpp) records it.
enum EWalkFailure {
  WALK_FAIL_SIZE,       // an instance's size field does not fit or match
  WALK_FAIL_ALLOWANCE,  // more steps than the walk allows
  WALK_FAIL_COUNT,      // a count outside the host record, negative or over its maximum
  WALK_FAIL_HOST_END,   // a field or its instances lie past the end of the host record
  WALK_FAIL_DEPTH,      // nesting deeper than DESC_MAX_DEPTH
  WALK_FAIL_SELECTOR,   // a union's selector lies outside the host record
};

// The two directions of the walk. A side holds the host buffer and the wire
// bytes of one call and makes the steps that differ between the directions:
// strings, numbers, a field left out by version and the size of an instance.
// hp is a field's host position and wp the wire position (the output's for
// the encoder, the input's for the decoder); both move on as the walk's do.
// A step is false on any failure.

// The encoder: a host record in, wire bytes out.
struct PackSide {
  const char* host;
  int64_t hostEnd;
  char* wire;
  int64_t wireEnd;

  // A failed step of the walk (see EWalkFailure): nothing to do here.
  void Failed(EWalkFailure, const SFieldDesc*, int64_t) const {}
  // The encoder skips a field left out by version before anything else.
  static constexpr bool kCountBeforeVersion = false;
  bool LeftOut(const SFieldDesc&, int64_t, int64_t) const { return true; }

  bool String(const SFieldDesc& f, int64_t hp, int64_t& wp) const {
    const int64_t nRoom = StringRoom(f, hp, hostEnd);
    return nRoom >= 0 && PutString(wire, wireEnd, wp, host + hp, nRoom);
  }
  bool Numbers(const SFieldDesc& f, int64_t nCount, int64_t hp, int64_t& wp) const {
    const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * nCount;
    if (hp + nTotal > hostEnd || wp + nTotal > wireEnd) return false;
    if (nTotal > 0) CopyNumbers(wire + wp, host + hp, nCount, f.nElemSize);
    wp += nTotal;
    return true;
  }
  // The size of the instance that began at nStart, written once it ended at wp.
  bool Size(int64_t& wp, int64_t nSizePos, int64_t nStart, int nWidth, int nPlace) const {
    return WriteSize(wire, wp, wireEnd, nSizePos, nStart, nWidth, nPlace);
  }
  // The result of a walk that passed: the bytes written.
  int64_t Produced(int64_t wp, int64_t) const { return wp; }
};

// The decoder: wire bytes in, a host record out.
struct UnpackSide {
  char* host;
  int64_t hostEnd;
  const char* wire;
  int64_t wireEnd;

  // A failed step of the walk (see EWalkFailure): nothing to do here.
  void Failed(EWalkFailure, const SFieldDesc*, int64_t) const {}
  // The decoder reads a field's count (decoded earlier into the record being
  // filled) before its version, and clears a field left out by version in the
  // record, reading nothing.
  static constexpr bool kCountBeforeVersion = true;
  bool LeftOut(const SFieldDesc& f, int64_t nCount, int64_t hp) const {
    const int64_t n = LeftOutBytes(f, nCount);
    if (hp + n > hostEnd) return false;
    std::memset(host + hp, 0, static_cast<size_t>(n));
    return true;
  }

  bool String(const SFieldDesc& f, int64_t& hp, int64_t& wp) const {
    const int64_t nRoom = StringRoom(f, hp, hostEnd);
    if (nRoom < 0 || !GetString(host + hp, nRoom, wire, wireEnd, wp)) return false;
    hp += nRoom;
    return true;
  }
  bool Numbers(const SFieldDesc& f, int64_t nCount, int64_t& hp, int64_t& wp) const {
    const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * nCount;
    if (hp + nTotal > hostEnd || wp + nTotal > wireEnd) return false;
    if (nTotal > 0) CopyNumbers(host + hp, wire + wp, nCount, f.nElemSize);
    wp += nTotal;
    hp += nTotal;
    return true;
  }
  // The size of the instance that began at nStart, read and followed once its
  // fields ended at wp.
  bool Size(int64_t& wp, int64_t nSizePos, int64_t nStart, int nWidth, int) const {
    return ReadSize(wire, wireEnd, wp, nSizePos, nStart, nWidth);
  }
  // The result of a walk that passed: the host length produced, the end of
  // the last field decoded, at most the buffer.
  int64_t Produced(int64_t, int64_t hp) const { return hp > hostEnd ? hostEnd : hp; }
};

// The walk loop is built into each entry point that runs it (Pack, Unpack and
// the plain walks), as it was when each had one of its own: a call more per
// message costs the short messages a few per cent.
#if defined(__GNUC__) || defined(__clang__)
#  define CN_CODEC_WALK_INLINE inline __attribute__((always_inline))
#else
#  define CN_CODEC_WALK_INLINE inline
#endif

// Step allowance of one walk. A description may hold empty instances or
// fields that consume nothing; the allowance ends such a walk with a failure
// instead of letting it spin. Real messages stay far below it.
inline int64_t WalkAllowance(int64_t nHostBytes, int64_t nWireBytes) { return 4096 + 16 * (nHostBytes + nWireBytes); }

// The walk over a fixed stack of frames that the plain walk and the plans
// share: no allocation, no recursion. Side is PackSide or UnpackSide. Source
// gives what the frames walk:
//   Item                  a frame's item: a field record, or a plan step
//   Top()                 the SWalkChild<Item> of the message body
//   Field(item)           the field record of an item
//   Child(item, field)    the SWalkChild<Item> a structure or union field enters
//   kRuns                 whether items may be runs of fused fields (the plans);
//                         then also IsRun(item), InstanceRun(child, first),
//                         RunStep and RunInstances (plan_run.cpp)
// Every step costs one of the allowance (a run the steps it stands for). 0
// with *pnResult the side's result, or -1 with *pnResult left alone. Source
// and side are taken by value: copies that no store through the buffers can
// alias, so their members stay in registers.
template <class Side, class Source>
CN_CODEC_WALK_INLINE int WalkFrames(const Source src, const Side side, int nCut, int* pnResult) {
  using Item = typename Source::Item;
  int64_t nAllowance = WalkAllowance(side.hostEnd, side.wireEnd);
  SWalkFrame<Item> st[DESC_MAX_DEPTH];
  int nDepth = 1;
  FrameOuter(st[0], src.Top());
  int64_t wp = 0;    // wire position
  int64_t hp = 0;    // host position; for the decoder the end of the produced length
  int nPending = 0;  // size width of an instance just ended

  for (;;) {
    SWalkFrame<Item>& fr = st[nDepth - 1];

    if (nPending != 0) {
      if (!side.Size(wp, fr.sizePos, fr.start, nPending, fr.place)) return side.Failed(WALK_FAIL_SIZE, nullptr, wp), -1;
      nPending = 0;
      if (fr.remaining > 0) FrameBeginInstance(fr, nDepth > 1 ? &st[nDepth - 2] : nullptr, wp);
    }

    if (fr.remaining <= 0) {
      if (--nAllowance < 0) return side.Failed(WALK_FAIL_ALLOWANCE, nullptr, wp), -1;
      if (--nDepth == 0) break;
      FrameFieldDone(st[nDepth - 1], nPending, wp);
      continue;
    }
    if (fr.item >= fr.itemCount) {  // a type without fields moves nothing
      if (--nAllowance < 0) return side.Failed(WALK_FAIL_ALLOWANCE, nullptr, wp), -1;
      FrameInstanceDone(fr, nPending, wp);
      continue;
    }

    const Item& it = fr.items[fr.item];
    if constexpr (Source::kRuns) {
      if (Source::IsRun(it)) {
        if (!src.RunStep(side, it, fr.base, nDepth, nAllowance, wp, hp)) return -1;
        FrameFieldDone(fr, nPending, wp);
        continue;
      }
    }

    if (--nAllowance < 0) return side.Failed(WALK_FAIL_ALLOWANCE, nullptr, wp), -1;
    const SFieldDesc& f = Source::Field(it);
    if (!Side::kCountBeforeVersion && f.nVersion > nCut) {
      FrameFieldDone(fr, nPending, wp);
      continue;
    }
    hp = fr.base + f.nHostOffset;
    const int64_t nCount = FieldCount(f, side.host, fr.base, side.hostEnd);
    if (nCount < 0) return side.Failed(WALK_FAIL_COUNT, &f, fr.base), -1;
    if (Side::kCountBeforeVersion && f.nVersion > nCut) {
      if (!side.LeftOut(f, nCount, hp)) return side.Failed(WALK_FAIL_HOST_END, &f, hp), -1;
      FrameFieldDone(fr, nPending, wp);
      continue;
    }

    switch (f.nTypeCode) {
      case TYPE_CODE_UNION:
      case TYPE_CODE_STRUCT: {
        if (nDepth == DESC_MAX_DEPTH) return side.Failed(WALK_FAIL_DEPTH, &f, hp), -1;
        if (nCount <= 0) {
          FrameFieldDone(fr, nPending, wp);
          break;
        }
        const SWalkChild<Item> child = src.Child(it, f);
        int nFirst = 0;
        if (f.nTypeCode == TYPE_CODE_UNION) {
          nFirst = FieldCase(f, child.type, side.host, fr.base, side.hostEnd, nCut);
          if (nFirst == CASE_BAD_SELECTOR) return side.Failed(WALK_FAIL_SELECTOR, &f, fr.base), -1;
          if (nFirst == CASE_NONE) {
            // No usable case: the union is left out and the instance ends.
            FrameInstanceCut(fr, nPending, wp);
            break;
          }
        }
        // Every instance must start inside the host record.
        if (!InstancesStartInside(hp, nCount, child.hostStep, side.hostEnd))
          return side.Failed(WALK_FAIL_HOST_END, &f, hp), -1;
        if constexpr (Source::kRuns) {
          // An instance that is one run runs in place, without a frame.
          if (const Item* pRun = Source::InstanceRun(child, nFirst)) {
            if (!src.RunInstances(side, *pRun, f, fr.start, nCount, child.hostStep, nDepth, nAllowance, wp, hp))
              return -1;
            FrameFieldDone(fr, nPending, wp);
            break;
          }
        }
        FramePush(st, nDepth, f, child, nFirst, nCount, hp, wp);
        break;
      }
      case TYPE_CODE_STRING:
        if (!side.String(f, hp, wp)) return -1;
        FrameFieldDone(fr, nPending, wp);
        break;
      default:
        if (!side.Numbers(f, nCount, hp, wp)) return -1;
        FrameFieldDone(fr, nPending, wp);
        break;
    }
  }
  *pnResult = static_cast<int>(side.Produced(wp, hp));
  return 0;
}

// The frames' items of a plain walk (see WalkFrames): the field records
// themselves, data offsets counted from pData.
struct RecordSource {
  using Item = SFieldDesc;
  static constexpr bool kRuns = false;
  const STypeDesc* top;
  const char* data;

  static SWalkChild<SFieldDesc> Of(const STypeDesc* t) {
    return {t, DescFields(t), t->nKind, t->nFieldCount, t->nHostSize};
  }
  SWalkChild<SFieldDesc> Top() const { return Of(top); }
  SWalkChild<SFieldDesc> Child(const SFieldDesc&, const SFieldDesc& f) const {
    return Of(reinterpret_cast<const STypeDesc*>(data + f.nTypeOffset));
  }
  static const SFieldDesc& Field(const SFieldDesc& f) { return f; }
};

}  // namespace cn::codec
