#pragma once
// The encoder's plan: facts about every type record a library's messages
// reach, worked out once when the index is built, so that Pack does not decode
// field records on every call. Fixed numbers and strings that follow each other
// in a structure (also inside small nested structures of fixed layout) become
// one run of segments whose host bounds are checked once; everything else stays
// one step per field. The plan is owned by the codec object. Internal.
#include <cstdint>

#include "codec/description.h"

namespace codec {

// One piece of a run.
enum EPackSeg : int32_t {
  SEG_RAW = 0,     // bytes copied as they are (1- and 8-byte numbers)
  SEG_BE16 = 1,    // 2-byte numbers turned to network order
  SEG_BE32 = 2,    // 4-byte numbers turned to network order
  SEG_STRING = 3,  // a text in an array of nCount bytes
};

struct SPackSeg {
  int64_t nHostOffset;  // from the base of the instance the run belongs to
  int64_t nCount;       // bytes (raw), numbers (BE16/BE32) or array size (string)
  int32_t nKind;        // EPackSeg
  int32_t nReserved;
};

enum EPackOp : int32_t {
  OP_RUN = 0,    // segments only, no count field, nothing read from the host first
  OP_FIELD = 1,  // one field walked as the field record says
};

struct SPackOp {
  int32_t nOp;            // EPackOp
  int32_t nExtraSteps;    // walk steps beyond one that this op stands for
  // OP_RUN
  int32_t nSegFirst;
  int32_t nSegCount;
  int64_t nHostExtent;    // highest host offset (from the base) the run touches
  int32_t nDepthNeed;     // nested levels the run went through (0: none)
  // OP_FIELD
  int32_t nChildPlan;     // plan of a structure or union field, else -1
  const SFieldDesc* pField;
};

// The plan of one type record as a frame walks it.
struct SPackPlan {
  const STypeDesc* pType;
  int32_t nOpFirst;
  int32_t nOpCount;
  int32_t nKind;
  int32_t nHostSize;
};

struct SPackProgram;

// Builds the plan of every message of library pLib (whose type graph passed
// CheckTypeGraph) for protocol version nVersion (0: every version). Null when
// memory runs out.
SPackProgram* BuildPackProgram(const STypeDesc* pLib, int nVersion);

// Frees a program from BuildPackProgram; null is fine.
void FreePackProgram(SPackProgram* pProgram);

// Encodes the message with body plan nPlan of pProgram (see MessagePlan). The
// result and the bytes written are the walk's: 0 and *pnWritten, or -1.
int PackWithPlan(const SPackProgram* pProgram, int nPlan, char* pOut, int nOutCap, const char* pHost,
                 int nHostLen, int* pnWritten);

// The plan of message nMsgId's body, or -1.
int MessagePlan(const SPackProgram* pProgram, int nMsgId);

}  // namespace codec
