// Taking and giving slots on the queues of one area, with every record and
// entry checked: the other process writes these records too, and what it
// wrote may be anything.
#include "bridge/area.h"

#include "kernel.h"
#include "kernel/log_limit.h"
#include "platform/platform.h"

namespace cn::bridge {

namespace {

template <typename Queue>
Queue* QueueAt(const Area& a, int offset) {
  // Only overlays a queue type on the mapped bytes; nothing is constructed or checked here, so
  // callers test the record with Sound before they use its entries.
  return reinterpret_cast<Queue*>(a.view + offset);
}

// The bridge's queues always have 65 positions; anything else was not
// written by a bridge.
bool Sound(const CShareQueueBase* q) {
  return q->IsValid() && __atomic_load_n(&q->m_nCapacity, __ATOMIC_RELAXED) == BRIDGE_QUEUE_POSITIONS;
}

// The lines of a spoiled queue, one kind per queue (each queue has a type of
// its own) and per fault, limited to one a second with their count: the
// other process may spoil a queue at every call.
template <typename Queue>
struct QueueLogs {
  static cn::kernel::LogLimit outOfRange;
  static cn::kernel::LogLimit noSlot;
};
template <typename Queue>
cn::kernel::LogLimit QueueLogs<Queue>::outOfRange;
template <typename Queue>
cn::kernel::LogLimit QueueLogs<Queue>::noSlot;

template <typename Queue>
int Take(const Area& a, Queue* q, const char* which) {
  if (!Sound(q)) {
    cn::kernel::WriteLogLimited(&QueueLogs<Queue>::outOfRange, "bridge: %s queue record out of range", which);
    return -2;
  }
  if (q->IsEmpty()) return -1;
  int slot = SlotIndex(a, q->Front());
  q->Pop();
  if (slot < 0)
    cn::kernel::WriteLogLimited(&QueueLogs<Queue>::noSlot, "bridge: %s queue entry names no slot; dropped", which);
  return slot < 0 ? -2 : slot;
}

template <typename Queue>
bool Give(const Area& a, Queue* q, int slot, const char* which) {
  if (!Sound(q) || q->IsFull()) {
    cn::kernel::WriteLogLimited(&QueueLogs<Queue>::outOfRange, "bridge: %s queue record out of range", which);
    return false;
  }
  q->Push(SlotAt(a, slot));
  return true;
}

}  // namespace

Area RecvArea(void* view) {
  return Area{static_cast<char*>(view), BRIDGE_RECV_SLOT_SIZE,  CS_SVR_MAX_BODY_LEN,
              BRIDGE_RECV_FREE_QUEUE,   BRIDGE_RECV_USED_QUEUE, false};
}

Area SendArea(void* view) {
  return Area{static_cast<char*>(view), BRIDGE_SEND_SLOT_SIZE,  CS_CLT_MAX_BODY_LEN,
              BRIDGE_SEND_FREE_QUEUE,   BRIDGE_SEND_USED_QUEUE, true};
}

int SlotIndex(const Area& a, const void* p) {
  uintptr_t start = reinterpret_cast<uintptr_t>(a.view);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // Without the at < start test the unsigned subtraction below would wrap to a huge offset.
  if (!a.view || !p || at < start) return -1;
  uintptr_t off = at - start;
  // With slot size S, start + 3S gives 3, start + 3S + 1 is refused here, and start + 64S gives
  // index 64, which the last line refuses.
  if (off % static_cast<uintptr_t>(a.slotSize) != 0) return -1;
  uintptr_t index = off / static_cast<uintptr_t>(a.slotSize);
  return index < BRIDGE_SLOTS ? static_cast<int>(index) : -1;
}

int TakeFree(const Area& a) {
  // The queue type must match the area's direction, as the two directions count their entries
  // differently; sendArea selects it here and in the three functions like this one.
  return a.sendArea ? Take(a, QueueAt<CFreeSendQueue>(a, a.freeOffset), "free send")
                    : Take(a, QueueAt<CFreeRecvQueue>(a, a.freeOffset), "free receive");
}

int TakeUsed(const Area& a) {
  return a.sendArea ? Take(a, QueueAt<CUsedSendQueue>(a, a.usedOffset), "used send")
                    : Take(a, QueueAt<CUsedRecvQueue>(a, a.usedOffset), "used receive");
}

bool UsedLooksEmpty(const Area& a) { return QueueAt<CShareQueueBase>(a, a.usedOffset)->IsEmpty(); }

bool GiveFree(const Area& a, int slot) {
  return a.sendArea ? Give(a, QueueAt<CFreeSendQueue>(a, a.freeOffset), slot, "free send")
                    : Give(a, QueueAt<CFreeRecvQueue>(a, a.freeOffset), slot, "free receive");
}

bool GiveUsed(const Area& a, int slot) {
  return a.sendArea ? Give(a, QueueAt<CUsedSendQueue>(a, a.usedOffset), slot, "used send")
                    : Give(a, QueueAt<CUsedRecvQueue>(a, a.usedOffset), slot, "used receive");
}

bool HeadFits(const Area& a, const tagCSPkgHead& head) {
  // The limit is inclusive: a send area with a 16,384-byte maximum accepts exactly that and
  // refuses 16,385.
  return head.wHeadLen == CS_PKG_HEAD_LEN && head.wBodyLen <= a.maxBody;
}

bool AreaSound(const Area& a) {
  return Sound(QueueAt<CShareQueueBase>(a, a.freeOffset)) && Sound(QueueAt<CShareQueueBase>(a, a.usedOffset));
}

void InitArea(const Area& a) {
  QueueAt<CShareQueueBase>(a, a.freeOffset)->Initialize(BRIDGE_SLOTS);
  QueueAt<CShareQueueBase>(a, a.usedOffset)->Initialize(BRIDGE_SLOTS);
  // Runs after Initialize because Give refuses an unsound record. Slots go in ascending order, and
  // one still held by a caller would become free a second time.
  for (int i = 0; i < BRIDGE_SLOTS; ++i) GiveFree(a, i);
}

std::mutex& AreaThreads(const Area& a) {
  static std::mutex send;
  static std::mutex recv;
  return a.sendArea ? send : recv;
}

bool AreasLost(void* recvMap, void* sendMap) {
  if (!cn::platform::SharedMemoryLost(static_cast<cn::platform::SharedMemory>(recvMap)) &&
      !cn::platform::SharedMemoryLost(static_cast<cn::platform::SharedMemory>(sendMap)))
    return false;
  WriteLogOnce("bridge: another process cut a shared area short; the bridge is broken");
  return true;
}

void InitQueues(const Area& recv, const Area& send) {
  InitArea(recv);
  InitArea(send);
}

}  // namespace cn::bridge
