#pragma once
// Package framing shared by the client and the game server: the 16-byte package
// head, the records that carry a head and a body inside the module, the size
// limits and the message ids that the connection layer treats itself.
//
// Inside the module a head is always in host byte order; it is converted to
// network order only when a package is copied into the outgoing byte stream and
// back when it is copied out of the incoming one. The reserved bytes are never
// converted.
#include <cstddef>
#include <cstdint>

#include "cn/export.h"

#pragma pack(push, 1)

// The package head: 16 bytes, no padding.
struct tagCSPkgHead {
  uint16_t wHeadLen;       // always 16
  uint16_t wBodyLen;       // number of body bytes after the head
  int16_t shMsgID;         // kind of message; ids in use are positive
  uint8_t abyReserved[8];  // zero from the client; kept as received
  uint16_t wCheckSum;      // exclusive-or of the eight 16-bit head words
};

// One send slot: a head in host form and room for the largest client body.
struct tagCSCltPkg {
  tagCSPkgHead stHead;
  uint8_t abyBody[0x4000];
};

// A received package (in the receive ring) or the record RecvMsg hands out:
// a head in host form and room for the largest server body.
struct tagCSSvrPkg {
  tagCSPkgHead stHead;
  uint8_t abyBody[0xC000];
};

#pragma pack(pop)

static_assert(sizeof(tagCSPkgHead) == 16, "package head is 16 bytes");
static_assert(offsetof(tagCSPkgHead, wHeadLen) == 0, "head length at 0");
static_assert(offsetof(tagCSPkgHead, wBodyLen) == 2, "body length at 2");
static_assert(offsetof(tagCSPkgHead, shMsgID) == 4, "message id at 4");
static_assert(offsetof(tagCSPkgHead, abyReserved) == 6, "reserved at 6");
static_assert(offsetof(tagCSPkgHead, wCheckSum) == 14, "checksum at 14");
static_assert(sizeof(tagCSCltPkg) == 16400, "client package is 16,400 bytes");
static_assert(offsetof(tagCSCltPkg, abyBody) == 16, "client body after head");
static_assert(sizeof(tagCSSvrPkg) == 49168, "server package is 49,168 bytes");
static_assert(offsetof(tagCSSvrPkg, abyBody) == 16, "server body after head");

// Size limits of the framing.
enum {
  CS_PKG_HEAD_LEN = 16,                                        // the only valid head length
  CS_CLT_MAX_BODY_LEN = 0x4000,                                // 16,384: longest body the client sends
  CS_SVR_MAX_BODY_LEN = 0xC000,                                // 49,152: longest body the server sends
  CS_CLT_MAX_PKG_LEN = CS_PKG_HEAD_LEN + CS_CLT_MAX_BODY_LEN,  // 16,400
  CS_SVR_MAX_PKG_LEN = CS_PKG_HEAD_LEN + CS_SVR_MAX_BODY_LEN,  // 49,168
};

// Message ids the connection layer treats itself.
enum {
  CS_MSG_PING = 1,           // keep-alive; its answer gives the round-trip delay
  CS_MSG_GAME_KEY = 1028,    // from the server: record bytes 8..23 are the game key
  CS_MSG_TIME_STAMP = 1059,  // from the server: body bytes 8..11 get the receive time
};

// Where the game key lies in the decoded record of message 1028.
enum { CS_GAME_KEY_OFFSET = 8, CS_GAME_KEY_LEN = 16 };
// Where the receive time is stamped into the body of message 1059.
enum { CS_TIME_STAMP_OFFSET = 8, CS_TIME_STAMP_MIN_BODY = 12 };
