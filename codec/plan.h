#pragma once
// The plans of the encoder and the decoder: what the walk would learn from the
// field records on every call, worked out once when the index is built. The
// description has passed its checks by then and the version cut-off is fixed,
// so field versions, fixed counts, element sizes and the layout of small
// nested structures are known.
//
// Numbers and strings that follow each other in a structure without a count
// field (also inside nested structures of fixed count and no size field)
// become one run: its host bounds are checked once against the highest host
// byte it touches, for all instances of an array of such structures at once.
// A run is a list of pieces laid out when the plan is built (blocks of
// numbers with the offsets of their byte turns, the texts between them), so
// an instance runs as a few moves of bytes with no loop over fields. Its wire room is checked once per instance where
// the instance's most wire bytes fit, else piece by piece. Everything else stays one step per field, walked by the same
// loop as the plain walk over the field records (WalkFrames of walk.h), which stays the reference the plans must agree
// with byte for byte and failure for failure. Each run counts the walk steps it stands for, so the step allowance is
// the walk's.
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

// One piece of a run as it runs for an instance: what the numbers and texts
// of the run became when the plan was built. A piece is a block of numbers
// whose host bytes follow each other as their wire bytes do, then a text;
// the decoder may clear the host bytes of a field left out by version
// first. Host and wire bytes of a block lie at the same offsets from its
// start, so the block is one copy of its raw bytes, then the turn of the
// bytes of each 2- and 4-byte number at its offset (two 4-byte numbers side
// by side in one step); a run longer than a block is a block of its own, one
// copy or one loop over its numbers.
// The pieces of a run come in wire order and the instance runs them one
// after another: the same few tests in the same order for every instance.
constexpr int kPiecePairs = 4;    // pairs of 4-byte numbers of one block at most
constexpr int kPieceSingles = 2;  // 4-byte numbers on their own
constexpr int kPieceShorts = 4;   // 2-byte numbers
constexpr int kPieceBlock = 64;   // bytes of a block with numbers at offsets

struct SPlanPiece {
  int32_t hostOffset;  // of the block, from the base of the instance
  int32_t blockBytes;  // bytes of the block, host and wire alike (0: none)
  int32_t textOffset;  // of the text, from the base of the instance
  int32_t textRoom;    // its array; 0: no text; -1: a text that may run to the end of the host buffer
  int32_t zeroOffset;  // decoder: host bytes of a left-out field, cleared first
  int32_t zeroBytes;   // (0: none)
  uint8_t copy;        // the block holds 1- and 8-byte numbers: copied whole first
  uint8_t longWidth;   // 2 or 4: the block is one long run of numbers of that size
  uint8_t pairCount;   // offsets of the numbers in the block, by kind
  uint8_t singleCount;
  uint8_t shortCount;
  uint8_t pairAt[kPiecePairs];
  uint8_t singleAt[kPieceSingles];
  uint8_t shortAt[kPieceShorts];
  uint8_t reserved;
};

// Offsets, counts and wire bytes of one run stay below this, so that every
// piece's fields hold them; a field beyond it is walked on its own.
constexpr int64_t kRunBytes = 0x7FFFFFFF;

enum EPlanOp : int32_t {
  OP_RUN = 0,    // pieces only: no count field, nothing read from the host first
  OP_FIELD = 1,  // one field walked as its record says; a structure or union
                 // field whose instance is one run (a structure type of one
                 // run, a union case that is a run) runs its instances in place,
                 // sizes included, without pushing a frame
};

struct SPlanOp {
  int32_t kind;             // EPlanOp
  int32_t pieceFirst;       // OP_RUN: first piece
  int32_t pieceCount;       // OP_RUN: pieces of one instance
  int32_t depthNeed;        // OP_RUN: frames the fused structures would push
  int64_t steps;            // walk steps this op stands for (OP_RUN)
  int64_t hostExtent;       // OP_RUN: highest host end (from the base) it checks
  int64_t wireMost;         // OP_RUN: wire bytes of one instance at most, each text
                            // at the size of its array; -1 when a text may run to
                            // the end of the host buffer
  int64_t hostLast;         // OP_RUN, decoder: host position after it (from the base)
  int32_t hasNumbers;       // OP_RUN: holds a number field (a wire room check)
  int32_t hasStrings;       // OP_RUN: holds a string
  int32_t lastAtEnd;        // OP_RUN, decoder: ends with a text that runs to the host end
  int32_t childPlan;        // OP_FIELD of a structure or union: plan of its type
  const SFieldDesc* field;  // OP_FIELD: the field record
};
// A plan step grown from 72 to 80 bytes made the decoder about 30% slower at
// the same instruction count: new data go to a side table, as the pieces do.
static_assert(sizeof(SPlanOp) <= 72, "a plan step stays at most 72 bytes");

// The plan of one type record as a frame walks it.
struct SPlanType {
  const STypeDesc* type;
  int32_t opFirst;
  int32_t opCount;
  int32_t kind;      // the type's kind
  int32_t hostSize;  // step between instances
  int32_t perField;  // one op per field record (unions, and structures
                     // entered at a union case), so an op index is a field index
  int32_t reserved;
};

enum EPlanDirection { PLAN_PACK = 0, PLAN_UNPACK = 1 };

struct SPlanProgram {
  std::vector<SPlanType> plans;
  std::vector<SPlanOp> ops;
  std::vector<SPlanPiece> pieces;
  std::vector<int32_t> msgPlan;  // by message id: plan of the body, or -1
  int cut = 0;                   // version cut-off (0 taken as every version)
  int direction = PLAN_PACK;     // EPlanDirection
};

// The plan of message nMsgId's body and the cut-off in force (*pnCut), or
// null when the program is not one for eDirection, serves no such id, or the
// body type is newer than the cut-off (the walk fails at once then, with
// nothing read or written).
inline const SPlanType* MessagePlan(const SPlanProgram* prog, EPlanDirection eDirection, int nMsgId, int* pnCut) {
  if (!prog || prog->direction != eDirection) return nullptr;
  if (nMsgId < 0 || nMsgId >= static_cast<int>(prog->msgPlan.size())) return nullptr;
  const int nPlan = prog->msgPlan[nMsgId];
  if (nPlan < 0) return nullptr;
  const SPlanType* pTop = &prog->plans[nPlan];
  *pnCut = prog->cut == 0 ? DESC_VERSION_ALL : prog->cut;
  return pTop->type->nVersion > *pnCut ? nullptr : pTop;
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
