// CPtrQueue: a fixed-capacity pointer queue for one pusher and one popper.
#include <new>

#include "cn/buffers.h"

CPtrQueue::CPtrQueue() : m_ppCells(nullptr), m_nHead(0), m_nTail(0), m_nCellCount(0) {}

CPtrQueue::~CPtrQueue() { Destroy(); }

CPtrQueue& CPtrQueue::operator=(const CPtrQueue& other) {
  m_ppCells = other.m_ppCells;
  m_nHead.store(other.m_nHead.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_nTail.store(other.m_nTail.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_nCellCount = other.m_nCellCount;
  return *this;
}

bool CPtrQueue::Initialize(int n) {
  if (n < 0 || n == 0x7FFFFFFF) return false;
  Destroy();
  m_ppCells = new (std::nothrow) void*[n + 1]();
  if (!m_ppCells) return false;
  m_nCellCount = n + 1;
  m_nHead.store(0, std::memory_order_relaxed);
  m_nTail.store(0, std::memory_order_release);
  return true;
}

void CPtrQueue::Destroy() {
  delete[] m_ppCells;
  m_ppCells = nullptr;
}

// Either thread may ask; each reads the other's index with acquire so that
// what it sees published there is complete.
bool CPtrQueue::IsEmpty() { return m_nHead.load(std::memory_order_acquire) == m_nTail.load(std::memory_order_acquire); }

bool CPtrQueue::IsFull() {
  if (m_nCellCount == 0) return true;  // no storage: nothing can be pushed
  int32_t next = (m_nTail.load(std::memory_order_acquire) + 1) % m_nCellCount;
  return next == m_nHead.load(std::memory_order_acquire);
}

char* CPtrQueue::Front() {
  // The cell was written before the pusher released the tail that IsEmpty
  // acquired, so reading it here is ordered after that write.
  return static_cast<char*>(m_ppCells[m_nHead.load(std::memory_order_relaxed)]);
}

void CPtrQueue::Pop() {
  int32_t head = m_nHead.load(std::memory_order_relaxed);
  // Release: the read of the cell in Front is done before the pusher can
  // see the cell as free again.
  m_nHead.store((head + 1) % m_nCellCount, std::memory_order_release);
}

void CPtrQueue::Push(void* p) {
  int32_t tail = m_nTail.load(std::memory_order_relaxed);
  m_ppCells[tail] = p;
  // Release: the cell is written before the popper can see the new tail.
  m_nTail.store((tail + 1) % m_nCellCount, std::memory_order_release);
}
