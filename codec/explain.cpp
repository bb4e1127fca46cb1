// Why a message did not encode or decode: after Pack or Unpack refused it,
// the same bytes are walked again the plain way (over the field records) by
// sides that note the first step that fails, and that step is put in words
// naming the message, its library and the field or limit. Only a refusal
// pays for this; the walks that run the messages stay as they are.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "codec/net_msg.h"
#include "codec/walk.h"

namespace cn::codec {

namespace {

// The first failure a walk met.
struct SWhy {
  bool bSet = false;
  int nKind = 0;  // an EWalkFailure, or one of the side failures below
  const SFieldDesc* pField = nullptr;
  int64_t nAt = 0;     // host or wire offset, by kind
  int64_t nValue = 0;  // a count or length, by kind
  void Note(int kind, const SFieldDesc* f, int64_t at, int64_t value = 0) {
    if (bSet) return;
    bSet = true;
    nKind = kind;
    pField = f;
    nAt = at;
    nValue = value;
  }
};

// Failures of the sides' own steps, after those of the walk.
enum {
  WHY_NUMBERS_HOST = 100,  // a field's numbers pass the end of the host record
  WHY_NUMBERS_WIRE,        // ... the room of the body (pack) or its end (unpack)
  WHY_STRING_HOST,         // a text field lies past the end of the host record
  WHY_STRING_NO_NUL,       // a text without its NUL inside its array (pack) or on the wire (unpack)
  WHY_STRING_WIRE,         // the text passes the room of the body (pack) or the body ends inside it
  WHY_STRING_LENGTH,       // a text's wire length passes the body's end (unpack)
  WHY_STRING_TOO_LONG,     // a text's wire length is over its array (unpack)
};

struct ExplainPackSide : PackSide {
  SWhy* pWhy;
  void Failed(EWalkFailure k, const SFieldDesc* f, int64_t at) const { pWhy->Note(k, f, at); }
  bool String(const SFieldDesc& f, int64_t hp, int64_t& wp) const {
    const int64_t nRoom = StringRoom(f, hp, hostEnd);
    if (nRoom < 0) return pWhy->Note(WHY_STRING_HOST, &f, hp), false;
    if (nRoom == 0 || FindNul(host + hp, nRoom) < 0) return pWhy->Note(WHY_STRING_NO_NUL, &f, hp, nRoom), false;
    if (!PackSide::String(f, hp, wp)) return pWhy->Note(WHY_STRING_WIRE, &f, wp), false;
    return true;
  }
  bool Numbers(const SFieldDesc& f, int64_t nCount, int64_t hp, int64_t& wp) const {
    const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * nCount;
    if (hp + nTotal > hostEnd) return pWhy->Note(WHY_NUMBERS_HOST, &f, hp, nTotal), false;
    if (!PackSide::Numbers(f, nCount, hp, wp)) return pWhy->Note(WHY_NUMBERS_WIRE, &f, wp, nTotal), false;
    return true;
  }
};

struct ExplainUnpackSide : UnpackSide {
  SWhy* pWhy;
  void Failed(EWalkFailure k, const SFieldDesc* f, int64_t at) const { pWhy->Note(k, f, at); }
  bool String(const SFieldDesc& f, int64_t& hp, int64_t& wp) const {
    const int64_t nRoom = StringRoom(f, hp, hostEnd);
    if (nRoom < 0) return pWhy->Note(WHY_STRING_HOST, &f, hp), false;
    if (wp + 4 >= wireEnd) return pWhy->Note(WHY_STRING_WIRE, &f, wp), false;
    const int64_t n = static_cast<int32_t>(cn::platform::LoadBe32(wire + wp));
    if (n < 1 || n > wireEnd - wp - 4) return pWhy->Note(WHY_STRING_LENGTH, &f, wp, n), false;
    if (n > nRoom) return pWhy->Note(WHY_STRING_TOO_LONG, &f, wp, n), false;
    if (!UnpackSide::String(f, hp, wp)) return pWhy->Note(WHY_STRING_NO_NUL, &f, wp, n), false;
    return true;
  }
  bool Numbers(const SFieldDesc& f, int64_t nCount, int64_t& hp, int64_t& wp) const {
    const int64_t nTotal = static_cast<int64_t>(f.nElemSize) * nCount;
    if (hp + nTotal > hostEnd) return pWhy->Note(WHY_NUMBERS_HOST, &f, hp, nTotal), false;
    if (!UnpackSide::Numbers(f, nCount, hp, wp)) return pWhy->Note(WHY_NUMBERS_WIRE, &f, wp, nTotal), false;
    return true;
  }
};

int Name(const char* s, size_t n) { return static_cast<int>(strnlen(s, n)); }

// The words for the failure why noted, after "message M of library L: ".
void Words(const SWhy& why, const STypeDesc* pTop, bool bPack, const char* host, int64_t hostEnd, int64_t wireEnd,
           char* out, size_t size) {
  const SFieldDesc* f = why.pField;
  const int nf = f ? Name(f->szName, sizeof f->szName) : 0;
  const char* fn = f ? f->szName : "";
  const int nt = Name(pTop->szName, sizeof pTop->szName);
  // A host record shorter than its type is the usual cause of a host-side
  // failure; said with the sizes.
  char shortRec[160] = "";
  if (hostEnd < pTop->nHostSize)
    snprintf(shortRec, sizeof shortRec, "; the record given is %" PRId64 " bytes, '%.*s' is %d", hostEnd, nt,
             pTop->szName, static_cast<int>(pTop->nHostSize));
  const char* body = bPack ? "the body's room" : "the body";
  switch (why.nKind) {
    case WALK_FAIL_COUNT: {
      const int64_t cp = why.nAt + f->nCountOffset;
      if (f->nCountWidth > 0 && cp + SizeFieldBytes(f->nCountWidth) > hostEnd) {
        snprintf(out, size, "the count of field '%.*s' lies past the end of the record (host byte %" PRId64 ")%s", nf,
                 fn, cp, shortRec);
        return;
      }
      const int64_t n = f->nCountWidth > 0 ? ReadHostValue(host + cp, f->nCountWidth) : f->nCount;
      if (n < 0)
        snprintf(out, size, "field '%.*s' has a negative count, %" PRId64, nf, fn, n);
      else
        snprintf(out, size, "field '%.*s' has a count of %" PRId64 ", over its maximum of %d", nf, fn, n,
                 static_cast<int>(f->nCount));
      return;
    }
    case WALK_FAIL_SELECTOR:
      snprintf(out, size, "the selector of union field '%.*s' lies past the end of the record%s", nf, fn, shortRec);
      return;
    case WALK_FAIL_HOST_END:
    case WHY_NUMBERS_HOST:
    case WHY_STRING_HOST:
      snprintf(out, size, "the record ends inside field '%.*s' (host byte %" PRId64 ")%s", nf, fn, why.nAt, shortRec);
      return;
    case WALK_FAIL_DEPTH:
      snprintf(out, size, "field '%.*s' nests deeper than %d levels", nf, fn, static_cast<int>(DESC_MAX_DEPTH));
      return;
    case WALK_FAIL_SIZE:
      snprintf(out, size, "an instance's size field does not fit its width or its bytes (wire byte %" PRId64 ")",
               why.nAt);
      return;
    case WALK_FAIL_ALLOWANCE:
      snprintf(out, size, "the walk passed its step allowance (empty instances repeated?)");
      return;
    case WHY_NUMBERS_WIRE:
      snprintf(out, size,
               "%s of %" PRId64 " bytes ends inside field '%.*s' (wire byte %" PRId64 ", %" PRId64 " bytes more)", body,
               wireEnd, nf, fn, why.nAt, why.nValue);
      return;
    case WHY_STRING_NO_NUL:
      if (bPack)
        snprintf(out, size, "text field '%.*s' does not end inside its array of %" PRId64 " bytes (no NUL)", nf, fn,
                 why.nValue);
      else
        snprintf(out, size, "text field '%.*s' does not end with its NUL on the wire (wire byte %" PRId64 ")", nf, fn,
                 why.nAt);
      return;
    case WHY_STRING_WIRE:
      snprintf(out, size, "%s of %" PRId64 " bytes ends inside text field '%.*s' (wire byte %" PRId64 ")", body,
               wireEnd, nf, fn, why.nAt);
      return;
    case WHY_STRING_LENGTH:
      snprintf(out, size,
               "text field '%.*s' has a length of %" PRId64 ", past the end of the body of %" PRId64
               " bytes (wire byte %" PRId64 ")",
               nf, fn, why.nValue, wireEnd, why.nAt);
      return;
    case WHY_STRING_TOO_LONG:
      snprintf(out, size, "text field '%.*s' has a length of %" PRId64 ", over its array of %d bytes", nf, fn,
               why.nValue, static_cast<int>(f->nCount));
      return;
    default:
      snprintf(out, size, "refused by the walk");
      return;
  }
}

}  // namespace

}  // namespace cn::codec

namespace {

// "message M of library L: " and the rest, into out.
const char* Explain(const CNetMsg& codec, bool bPack, int nMsgId, const char* pIn, int nInLen, char* pScratch,
                    int nScratchCap, char* out, size_t size) {
  using namespace cn::codec;
  if (!out || size == 0) return out;
  out[0] = 0;
  char head[64];
  snprintf(head, sizeof head, "message %d of library %d: ", nMsgId, codec.GetLibraryId());
  const size_t nHead = strlen(head) < size ? strlen(head) : size - 1;
  memcpy(out, head, nHead);
  out[nHead] = 0;
  char* rest = out + nHead;
  const size_t nRest = size - nHead;
  const STypeDesc* pTop = codec.FindMessage(nMsgId);
  if (!pTop) {
    if (!codec.GetLibrary())
      snprintf(rest, nRest, "no description is loaded");
    else if (bPack)
      snprintf(rest, nRest, "the description has no such message (the id is not in the game's schema)");
    else
      snprintf(rest, nRest,
               "the description has no such message (the server's schema is newer than this client's "
               "description, or it is another game's)");
    return out;
  }
  if (nInLen < 0 || (!pIn && nInLen > 0)) {
    snprintf(rest, nRest, "a length of %d bytes", nInLen);
    return out;
  }
  if (nScratchCap < 0 || (!pScratch && nScratchCap > 0)) {
    snprintf(rest, nRest, "no room for the output (%d bytes)", nScratchCap);
    return out;
  }
  const int nCut = codec.GetVersion() == 0 ? DESC_VERSION_ALL : codec.GetVersion();
  const RecordSource src{pTop, reinterpret_cast<const char*>(pTop) - pTop->nOwnOffset};
  SWhy why;
  int n = 0;
  int r;
  if (bPack) {
    ExplainPackSide side;
    static_cast<PackSide&>(side) = PackSide{pIn, nInLen, pScratch, nScratchCap};
    side.pWhy = &why;
    r = WalkFrames(src, side, nCut, &n);
    if (why.bSet) Words(why, pTop, true, pIn, nInLen, nScratchCap, rest, nRest);
  } else {
    ExplainUnpackSide side;
    static_cast<UnpackSide&>(side) = UnpackSide{pScratch, nScratchCap, pIn, nInLen};
    side.pWhy = &why;
    r = WalkFrames(src, side, nCut, &n);
    if (why.bSet) Words(why, pTop, false, pScratch, nScratchCap, nInLen, rest, nRest);
  }
  if (!why.bSet) {
    const int nt = static_cast<int>(strnlen(pTop->szName, sizeof pTop->szName));
    snprintf(rest, nRest, "'%.*s' %s by the field walk (%d bytes)", nt, pTop->szName, r == 0 ? "passes" : "is refused",
             n);
  }
  return out;
}

}  // namespace

const char* CNetMsg::ExplainPack(int nMsgId, const char* host, int nHostLen, char* pScratch, int nScratchCap, char* out,
                                 size_t size) const {
  return Explain(*this, true, nMsgId, host, nHostLen, pScratch, nScratchCap, out, size);
}

const char* CNetMsg::ExplainUnpack(int nMsgId, const char* pNet, int nNetLen, char* pScratch, int nScratchCap,
                                   char* out, size_t size) const {
  return Explain(*this, false, nMsgId, pNet, nNetLen, pScratch, nScratchCap, out, size);
}
