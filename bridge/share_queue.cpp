// The shared-memory slot queues. The records may be written by the other
// process at any moment, so every number is read once into a local, checked,
// and only the checked copy is used to index the record.
#include "cn/bridge.h"

namespace {

int LoadRelaxed(const int* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
// The tail is published after the entry it covers (see PushFrom).
int LoadAcquire(const int* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

bool InRange(int value, int capacity) { return value >= 0 && value < capacity; }

bool CapacityFits(int capacity) { return capacity >= 1 && capacity <= BRIDGE_QUEUE_POSITIONS; }

}  // namespace

CFreeSendQueue* g_pFreeSendQueue = nullptr;
CUsedSendQueue* g_pUsedSendQueue = nullptr;
CFreeRecvQueue* g_pFreeRecvQueue = nullptr;
CUsedRecvQueue* g_pUsedRecvQueue = nullptr;

bool CShareQueueBase::Initialize(int n) {
  if (n < 0 || n + 1 > BRIDGE_QUEUE_POSITIONS) return false;
  m_nHead = 0;
  m_nTail = 0;
  m_nCapacity = n + 1;
  return true;
}

bool CShareQueueBase::IsValid() const {
  int cap = LoadRelaxed(&m_nCapacity);
  return CapacityFits(cap) && InRange(LoadRelaxed(&m_nHead), cap) && InRange(LoadAcquire(&m_nTail), cap);
}

bool CShareQueueBase::IsEmpty() const { return LoadRelaxed(&m_nHead) == LoadAcquire(&m_nTail); }

bool CShareQueueBase::IsFull() const {
  int cap = LoadRelaxed(&m_nCapacity);
  int head = LoadRelaxed(&m_nHead);
  int tail = LoadAcquire(&m_nTail);
  if (!CapacityFits(cap) || !InRange(head, cap) || !InRange(tail, cap)) return true;
  return (tail + 1) % cap == head;
}

void CShareQueueBase::Pop() {
  int cap = LoadRelaxed(&m_nCapacity);
  int head = LoadRelaxed(&m_nHead);
  int tail = LoadAcquire(&m_nTail);
  if (!CapacityFits(cap) || !InRange(head, cap) || !InRange(tail, cap) || head == tail) return;
  __atomic_store_n(&m_nHead, (head + 1) % cap, __ATOMIC_RELEASE);
}

char* CShareQueueBase::FrontFrom(const void* base) const {
  int cap = LoadRelaxed(&m_nCapacity);
  int head = LoadRelaxed(&m_nHead);
  int tail = LoadAcquire(&m_nTail);
  if (!CapacityFits(cap) || !InRange(head, cap) || !InRange(tail, cap) || head == tail) return nullptr;
  int entry = LoadRelaxed(&Entries()[head]);
  // Computed as a number: an entry from the other process may point anywhere,
  // and the caller checks the result before touching it.
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(base) +
                                 static_cast<uintptr_t>(static_cast<intptr_t>(entry)));
}

void CShareQueueBase::PushFrom(const void* base, void* slot) {
  int cap = LoadRelaxed(&m_nCapacity);
  int head = LoadRelaxed(&m_nHead);
  int tail = LoadRelaxed(&m_nTail);
  if (!CapacityFits(cap) || !InRange(head, cap) || !InRange(tail, cap)) return;
  if ((tail + 1) % cap == head) return;
  intptr_t distance = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(slot) - reinterpret_cast<uintptr_t>(base));
  if (distance < INT32_MIN || distance > INT32_MAX) return;
  // Entry first, then the tail: a reader that sees the new tail sees the entry.
  __atomic_store_n(&Entries()[tail], static_cast<int>(distance), __ATOMIC_RELAXED);
  __atomic_store_n(&m_nTail, (tail + 1) % cap, __ATOMIC_RELEASE);
}

// The bases follow the fixed order of the records in their area: in the send
// area the free queue record is followed by the used one, and each of the two
// counts its entries from the other; in the receive area each queue counts
// from its own record.

namespace {
const char* After(const void* record) {
  return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(record) + BRIDGE_QUEUE_RECORD_SIZE);
}
const char* Before(const void* record) {
  return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(record) - BRIDGE_QUEUE_RECORD_SIZE);
}
}  // namespace

char* CFreeSendQueue::Front() { return FrontFrom(After(this)); }
void CFreeSendQueue::Push(void* slot) { PushFrom(After(this), slot); }

char* CUsedSendQueue::Front() { return FrontFrom(Before(this)); }
void CUsedSendQueue::Push(void* slot) { PushFrom(Before(this), slot); }

char* CFreeRecvQueue::Front() { return FrontFrom(this); }
void CFreeRecvQueue::Push(void* slot) { PushFrom(this, slot); }

char* CUsedRecvQueue::Front() { return FrontFrom(this); }
void CUsedRecvQueue::Push(void* slot) { PushFrom(this, slot); }
