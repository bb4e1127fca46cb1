#pragma once
// The encoder's plan: what the walk would learn from the field records on every
// call, worked out once when the index is built. The description has passed
// its checks by then and the version cut-off is fixed, so field versions, fixed
// counts, element sizes and the layout of small nested structures are known.
//
// Numbers and strings that follow each other in a structure without a count
// field (also inside nested structures of fixed count and no size field)
// become one run of segments: its host bounds are checked once against the
// highest host byte it touches, and a run of numbers alone checks its output
// room once; so do all instances of an array of such structures. Everything
// else stays one step per field, walked over the same frame stack as the plain
// walk (PackRecord), which stays the reference the plan must agree with byte
// for byte and failure for failure. Each run counts the walk steps it stands
// for, so the step allowance is the walk's.
// Internal to the codec.
#include <cstdint>
#include <vector>

#include "codec/description.h"

namespace codec {

// One piece of a run.
enum EPackSeg : int32_t {
  SEG_RAW = 0,          // bytes copied as they are (1- and 8-byte numbers)
  SEG_BE16 = 1,         // 2-byte numbers turned to network order
  SEG_BE32 = 2,         // 4-byte numbers turned to network order
  SEG_STRING = 3,       // a text in an array of nCount bytes
  SEG_STRING_OPEN = 4,  // a text that may run to the end of the host record
};

struct SPackSeg {
  int64_t nHostOffset;  // from the base of the instance the run belongs to
  int64_t nCount;       // bytes (raw), numbers (BE16/BE32) or array size (string)
  int32_t nKind;        // EPackSeg
  int32_t nReserved;
};

enum EPackOp : int32_t {
  OP_RUN = 0,    // segments only: no count field, nothing read from the host first
  OP_FIELD = 1,  // one field walked as its record says; a structure or union
                 // field whose instance is one run (a structure type of one
                 // run, a union case that is a run) runs its instances in place,
                 // sizes included, without pushing a frame
};

struct SPackOp {
  int32_t nOp;           // EPackOp
  int32_t nSegFirst;     // OP_RUN: first segment
  int32_t nSegCount;     // OP_RUN: segments
  int32_t nDepthNeed;    // OP_RUN: frames the fused structures would push
  int64_t nSteps;        // walk steps this op stands for (OP_RUN)
  int64_t nHostExtent;   // OP_RUN: highest host end (from the base) it checks
  int64_t nWireFixed;    // OP_RUN: bytes of its numbers
  int32_t bHasNumbers;   // OP_RUN: holds a number field (an output check)
  int32_t bHasStrings;   // OP_RUN: holds a string (room checked per segment)
  int32_t nChildPlan;    // OP_FIELD of a structure or union: plan of its type
  int32_t nReserved;
  const SFieldDesc* pField;  // OP_FIELD: the field record
};

// The plan of one type record as a frame walks it.
struct SPackPlan {
  const STypeDesc* pType;
  int32_t nOpFirst;
  int32_t nOpCount;
  int32_t nKind;       // the type's kind
  int32_t nHostSize;   // step between instances
  int32_t bPerField;   // one op per field record (unions, and structures
                       // entered at a union case), so an op index is a field index
  int32_t nReserved;
};

struct SPackProgram {
  std::vector<SPackPlan> plans;
  std::vector<SPackOp> ops;
  std::vector<SPackSeg> segs;
  std::vector<int32_t> msgPlan;  // by message id: plan of the body, or -1
  int nCut = 0;                  // version cut-off (0 taken as every version)
};

// Builds the plans of every message of library pLib, whose type graph passed
// CheckTypeGraph, for version cut-off nVersion (0: every version). Null when
// memory runs out.
SPackProgram* BuildPackProgram(const STypeDesc* pLib, int nVersion);

// Frees a program from BuildPackProgram; null is fine.
void FreePackProgram(SPackProgram* pProgram);

// Encodes message nMsgId with its plan. Result and bytes written as
// PackRecord's: 0 and *pnWritten, or -1 (also for an id without a plan).
int PackWithPlan(const SPackProgram* pProgram, int nMsgId, char* pOut, int nOutCap, const char* pHost,
                 int nHostLen, int* pnWritten);

}  // namespace codec
