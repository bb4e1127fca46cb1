// Package framing: checksum, byte orders, outgoing writer, incoming splitter.
#include "network/framing.h"

#include <cstring>

#include "kernel.h"
#include "platform/platform.h"

namespace cn::network {

namespace {

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void Store16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }

// The four numeric fields of a head, at their offsets.
const int kNumericFields[4] = {0, 2, 4, 14};

void SwapFields(tagCSPkgHead* head) {
  uint8_t* p = reinterpret_cast<uint8_t*>(head);
  for (int off : kNumericFields) Store16(p + off, cn::platform::HostToNet16(Load16(p + off)));
}

}  // namespace

uint16_t HeadCheckSum(const tagCSPkgHead* head) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(head);
  uint16_t sum = 0;
  for (int off = 0; off < CS_PKG_HEAD_LEN; off += 2) sum ^= Load16(p + off);
  return sum;
}

void FillHead(tagCSPkgHead* head, int16_t id, uint16_t bodyLen) {
  head->wHeadLen = CS_PKG_HEAD_LEN;
  head->wBodyLen = bodyLen;
  head->shMsgID = id;
  memset(head->abyReserved, 0, sizeof head->abyReserved);
  head->wCheckSum = 0;
  head->wCheckSum = HeadCheckSum(head);
}

void HeadToWire(tagCSPkgHead* head) { SwapFields(head); }
void HeadToHost(tagCSPkgHead* head) { SwapFields(head); }

_NETWORK_ERROR CheckOutgoingHead(const tagCSPkgHead* head) {
  if (head->wHeadLen != CS_PKG_HEAD_LEN) return NETWORK_ERR_BAD_HEAD_LEN;
  if (head->wBodyLen > CS_CLT_MAX_BODY_LEN) return NETWORK_ERR_BAD_BODY_LEN;
  return NETWORK_ERR_NONE;
}

bool AppendPackage(uint8_t* buf, int cap, int* fill, const tagCSPkgHead* pkg) {
  int len = CS_PKG_HEAD_LEN + pkg->wBodyLen;
  if (*fill < 0 || cap - *fill < len) return false;
  uint8_t* dst = buf + *fill;
  memcpy(dst, pkg, len);
  HeadToWire(reinterpret_cast<tagCSPkgHead*>(dst));
  *fill += len;
  return true;
}

_NETWORK_ERROR JudgeWireHead(const uint8_t* wire, int maxBody, int* pkgLen) {
  if (cn::platform::NetToHost16(Load16(wire + 0)) != CS_PKG_HEAD_LEN) return NETWORK_ERR_BAD_HEAD_LEN;
  const int bodyLen = cn::platform::NetToHost16(Load16(wire + 2));
  if (bodyLen > maxBody) return NETWORK_ERR_BAD_BODY_LEN;
  *pkgLen = CS_PKG_HEAD_LEN + bodyLen;
  return NETWORK_ERR_NONE;
}

SplitResult SplitIncoming(uint8_t* buf, int* fill, CRingBuffer* ring, cn::platform::CriticalSection* lock,
                          std::atomic<uint32_t>* counted, bool logRingFull, std::atomic<void*>* ready,
                          bool logBadHead) {
  SplitResult result = {NETWORK_ERR_NONE, 0, false, 0};
  int held = *fill;
  int pos = 0;  // start of the next package; consumed bytes move out once at the end
  // The lock is taken once for every package of this run rather than once
  // each: the game's RecvMsg then meets it held at most once per read.
  bool locked = false;
  while (held - pos >= CS_PKG_HEAD_LEN) {
    uint8_t* pkg = buf + pos;
    // Both lengths are judged as soon as the head is here, before the body.
    int len = 0;
    const _NETWORK_ERROR judged = JudgeWireHead(pkg, CS_SVR_MAX_BODY_LEN, &len);
    if (judged != NETWORK_ERR_NONE) {
      if (logBadHead)
        WriteLog(judged == NETWORK_ERR_BAD_HEAD_LEN ? "NETWORK_ERR_BAD_HEAD_LEN" : "NETWORK_ERR_BAD_BODY_LEN");
      result.error = judged;
      break;
    }
    const int bodyLen = len - CS_PKG_HEAD_LEN;
    if (held - pos < len) break;  // wait for the rest of the body

    if (lock && !locked) {
      lock->Enter();
      locked = true;
    }
    if (ring->GetFreeSize() < len) {
      // Not a failure: the package stays buffered and is tried again after
      // the game has made room.
      if (logRingFull) WriteLog("receive message buffer is not enough!\n");
      result.ringFull = true;
      result.needed = len;
      break;
    }
    // The package's bytes leave the buffer right after, so the head is
    // converted and the stamp applied in place rather than in a copy.
    tagCSPkgHead* head = reinterpret_cast<tagCSPkgHead*>(pkg);
    HeadToHost(head);
    if (head->shMsgID == CS_MSG_TIME_STAMP && bodyLen >= CS_TIME_STAMP_MIN_BODY) {
      uint32_t now = cn::platform::HostToNet32(cn::platform::MultimediaTime());
      memcpy(pkg + CS_PKG_HEAD_LEN + CS_TIME_STAMP_OFFSET, &now, sizeof now);
    }
    ring->WriteBuf(pkg);
    if (counted) counted->store(counted->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    ++result.packages;
    pos += len;
  }
  if (result.packages > 0 && ready)
    cn::platform::SignalSet(static_cast<cn::platform::Signal>(ready->load(std::memory_order_acquire)));
  if (locked) lock->Leave();
  if (pos > 0) {
    memmove(buf, buf + pos, held - pos);
    *fill = held - pos;
  }
  return result;
}

}  // namespace cn::network
