#pragma once
// The plans of the encoder and the decoder: what the walk would learn from the
// field records on every call, worked out once when the index is built. The
// description has passed its checks by then and the version cut-off is fixed,
// so field versions, fixed counts, element sizes and the layout of small
// nested structures are known.
//
// Numbers and strings that follow each other in a structure without a count
// field (also inside nested structures of fixed count and no size field)
// become one run of segments: its host bounds are checked once against the
// highest host byte it touches, and a run of numbers alone checks its wire
// room once; so do all instances of an array of such structures. Everything
// else stays one step per field, walked by the same loop as the plain walk
// over the field records (WalkFrames of walk.h), which stays the reference the
// plans must agree with byte for byte and failure for failure. Each run counts
// the walk steps it stands for, so the step allowance is the walk's.
//
// The two directions differ in one point the plan must know: the decoder
// reads a field's count before its version and clears a field left out by
// version in the host record, while the encoder skips it before anything.
// Internal to the codec.
#include <cstdint>
#include <vector>

#include "codec/description.h"
#include "codec/walk.h"

namespace cn::codec {

// One piece of a run.
enum EPlanSeg : int32_t {
  SEG_RAW = 0,          // bytes copied as they are (1- and 8-byte numbers)
  SEG_BE16 = 1,         // 2-byte numbers in network order on the wire
  SEG_BE32 = 2,         // 4-byte numbers in network order on the wire
  SEG_STRING = 3,       // a text in an array of nCount bytes
  SEG_STRING_OPEN = 4,  // a text that may run to the end of the host buffer
  SEG_ZERO = 5,         // decoder only: nCount host bytes of a left-out field cleared
};

struct SPlanSeg {
  int64_t nHostOffset;  // from the base of the instance the run belongs to
  int64_t nCount;       // bytes (raw, zero), numbers (BE16/BE32) or array size (string)
  int32_t nKind;        // EPlanSeg
  int32_t nReserved;
};

enum EPlanOp : int32_t {
  OP_RUN = 0,    // segments only: no count field, nothing read from the host first
  OP_FIELD = 1,  // one field walked as its record says; a structure or union
                 // field whose instance is one run (a structure type of one
                 // run, a union case that is a run) runs its instances in place,
                 // sizes included, without pushing a frame
};

struct SPlanOp {
  int32_t nOp;               // EPlanOp
  int32_t nSegFirst;         // OP_RUN: first segment
  int32_t nSegCount;         // OP_RUN: segments
  int32_t nDepthNeed;        // OP_RUN: frames the fused structures would push
  int64_t nSteps;            // walk steps this op stands for (OP_RUN)
  int64_t nHostExtent;       // OP_RUN: highest host end (from the base) it checks
  int64_t nWireFixed;        // OP_RUN: wire bytes of its numbers
  int64_t nHostLast;         // OP_RUN, decoder: host position after it (from the base)
  int32_t bHasNumbers;       // OP_RUN: holds a number field (a wire room check)
  int32_t bHasStrings;       // OP_RUN: holds a string (room checked per segment)
  int32_t bLastAtEnd;        // OP_RUN, decoder: ends with a text that runs to the host end
  int32_t nChildPlan;        // OP_FIELD of a structure or union: plan of its type
  const SFieldDesc* pField;  // OP_FIELD: the field record
};

// The plan of one type record as a frame walks it.
struct SPlanType {
  const STypeDesc* pType;
  int32_t nOpFirst;
  int32_t nOpCount;
  int32_t nKind;      // the type's kind
  int32_t nHostSize;  // step between instances
  int32_t bPerField;  // one op per field record (unions, and structures
                      // entered at a union case), so an op index is a field index
  int32_t nReserved;
};

enum EPlanDirection { PLAN_PACK = 0, PLAN_UNPACK = 1 };

struct SPlanProgram {
  std::vector<SPlanType> plans;
  std::vector<SPlanOp> ops;
  std::vector<SPlanSeg> segs;
  std::vector<int32_t> msgPlan;  // by message id: plan of the body, or -1
  int nCut = 0;                  // version cut-off (0 taken as every version)
  int nDirection = PLAN_PACK;    // EPlanDirection
};

// The plan of message nMsgId's body and the cut-off in force (*pnCut), or
// null when the program is not one for eDirection, serves no such id, or the
// body type is newer than the cut-off (the walk fails at once then, with
// nothing read or written).
inline const SPlanType* MessagePlan(const SPlanProgram* prog, EPlanDirection eDirection, int nMsgId, int* pnCut) {
  if (!prog || prog->nDirection != eDirection) return nullptr;
  if (nMsgId < 0 || nMsgId >= static_cast<int>(prog->msgPlan.size())) return nullptr;
  const int nPlan = prog->msgPlan[nMsgId];
  if (nPlan < 0) return nullptr;
  const SPlanType* pTop = &prog->plans[nPlan];
  *pnCut = prog->nCut == 0 ? DESC_VERSION_ALL : prog->nCut;
  return pTop->pType->nVersion > *pnCut ? nullptr : pTop;
}

// Builds the plans of every message of library pLib, whose type graph passed
// CheckTypeGraph, for version cut-off nVersion (0: every version), for the
// encoder or the decoder. Null when memory runs out.
SPlanProgram* BuildPlanProgram(const STypeDesc* pLib, int nVersion, EPlanDirection eDirection);

// Frees a program from BuildPlanProgram; null is fine.
void FreePlanProgram(SPlanProgram* pProgram);

// Encodes message nMsgId with its plan (built for PLAN_PACK). Result and bytes
// written as the plain walk's: 0 and *pnWritten, or -1 (also for an id without
// a plan).
int PackWithPlan(const SPlanProgram* pProgram, int nMsgId, char* pOut, int nOutCap, const char* pHost, int nHostLen,
                 int* pnWritten);

// Decodes message nMsgId with its plan (built for PLAN_UNPACK). Result and
// host length produced as the plain walk's: 0 and *pnHostLen, or -1 (also for
// an id without a plan).
int UnpackWithPlan(const SPlanProgram* pProgram, int nMsgId, char* pHost, int nHostCap, const char* pNet, int nNetLen,
                   int* pnHostLen);

}  // namespace cn::codec
