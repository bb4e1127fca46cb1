#pragma once
// Package framing used by the connection's worker: head checksum, the two
// byte orders of a head, the writer of the outgoing byte stream and the
// splitter of the incoming one. The bridge connection uses the checksum too.
#include <atomic>
#include <cstdint>

#include "cn/buffers.h"
#include "cn/network.h"
#include "cn/package.h"

namespace cn::platform {
class CriticalSection;
}

namespace cn::network {

// Exclusive-or of the eight 16-bit words of the head as they stand in memory
// (the checksum field included: callers clear it first).
uint16_t HeadCheckSum(const tagCSPkgHead* head);

// Fills a head in host form for a body of bodyLen bytes of message id, with
// zero reserved bytes and its checksum.
void FillHead(tagCSPkgHead* head, int16_t id, uint16_t bodyLen);

// Converts the four numeric fields between host and network order; the
// reserved bytes are left as they are.
void HeadToWire(tagCSPkgHead* head);
void HeadToHost(tagCSPkgHead* head);

// Checks a package queued for sending (head in host form): NETWORK_ERR_NONE,
// or the error its head length or body length (limit 16,384) gives.
_NETWORK_ERROR CheckOutgoingHead(const tagCSPkgHead* head);

// Appends a package (head in host form, then head->wBodyLen body bytes at
// pkg + 16) to the outgoing buffer `buf` of capacity `cap` holding *fill
// bytes, with the head in wire form. The package's own bytes are not changed.
// Returns false, writing nothing, when it does not fit.
bool AppendPackage(uint8_t* buf, int cap, int* fill, const tagCSPkgHead* pkg);

// Judges the head at the front of a byte stream in wire form (16 bytes at
// wire): NETWORK_ERR_NONE with the whole package's length in *pkgLen, or the
// error of a head length other than 16 or of a body longer than maxBody.
// The splitter below judges each head so; so do readers of the stream
// outside the module (the relay of the tools).
_NETWORK_ERROR JudgeWireHead(const uint8_t* wire, int maxBody, int* pkgLen);

// Outcome of one run of the splitter.
struct SplitResult {
  _NETWORK_ERROR error;  // NONE, or BAD_HEAD_LEN / BAD_BODY_LEN: the stream is bad
  int packages;          // packages moved into the ring
  bool ringFull;         // stopped because the ring had no room for the next one
  int needed;            // when ringFull: the length of the package that did not fit
};

// Splits the incoming buffer `buf` (*fill bytes, stream in wire form) into
// packages and stores each in `ring` with its head in host form, message 1059
// stamped with the multimedia timer. Stops at a bad head (logging
// "NETWORK_ERR_BAD_HEAD_LEN" or "NETWORK_ERR_BAD_BODY_LEN"), at an incomplete
// package, or when the ring is full (logging "receive message buffer is not
// enough!\n"). The bytes of the packages stored are removed from the front of
// the buffer and *fill reduced. A caller that logs the full ring itself
// passes logRingFull false. The checks of the ring's room and the writes
// of every package of the run are made under one holding of `lock` (may be
// null); so is the count in *counted (when given), so that a reader of the
// ring never sees more packages than the count says.
// When `ready` is given, the signal it holds (if any, read under the same
// holding) is set once packages were stored. A caller that leaves a bad
// head to a later split (which logs it) passes logBadHead false.
SplitResult SplitIncoming(uint8_t* buf, int* fill, CRingBuffer* ring, cn::platform::CriticalSection* lock,
                          std::atomic<uint32_t>* counted = nullptr, bool logRingFull = true,
                          std::atomic<void*>* ready = nullptr, bool logBadHead = true);

}  // namespace cn::network
