#pragma once
// The two containers that carry packages between the game's thread and a
// connection's worker thread. Neither locks anything: the connection guards its
// ring with its lock, and each pointer queue has exactly one pushing and one
// popping thread.
#include <atomic>
#include <cstdint>

#include "cn/export.h"

// A byte ring of whole package records (16-byte head in host form, then as
// many body bytes as the head's body-length field says), given back in the
// order stored. A record may wrap at any byte, also inside its head.
class CN_API CRingBuffer {
 public:
  // Allocates `size` bytes of storage (not cleared). A size below 1 gives a
  // ring that holds nothing.
  explicit CRingBuffer(int size);
  ~CRingBuffer();
  // Copies the members one by one; the copy shares the storage.
  CRingBuffer& operator=(const CRingBuffer& other);

  // Capacity minus the bytes held (0 if that were negative).
  int GetFreeSize();
  // Appends the record at `pkg` (16 + body length bytes), or does nothing at
  // all if it does not fit.
  void WriteBuf(void* pkg);
  // Copies the oldest record to `dst` and removes it; false when fewer than
  // 16 bytes are held. `dst` must have room for the largest record written.
  bool ReadBuf(void* dst);

 private:
  void CopyIn(const uint8_t* src, int len);
  void CopyOut(uint8_t* dst, int len);

  uint8_t* m_pBuffer;
  int m_nCapacity;
  int m_nReadPos;
  int m_nWritePos;
  int m_nUsed;
};

// A first-in first-out queue of pointers with a fixed capacity, for one
// pushing and one popping thread. Only the pusher changes the tail and only the
// popper changes the head; each publishes its index with release ordering and
// reads the other's with acquire ordering, so a cell is always written before
// it can be read and read before it can be reused.
class CN_API CPtrQueue {
 public:
  CPtrQueue();
  ~CPtrQueue();
  // Copies the members one by one; the copy shares the storage.
  CPtrQueue& operator=(const CPtrQueue& other);

  // Allocates n + 1 cells cleared to null and empties the queue, so it holds
  // up to n pointers. False if n is negative or the allocation fails.
  bool Initialize(int n);
  // Releases the storage if there is any; calling it again does nothing.
  void Destroy();
  // True when no pointer is held.
  bool IsEmpty();
  // True when n pointers are held (a queue of capacity 0 is always full).
  bool IsFull();
  // The oldest pointer; the queue must not be empty.
  char* Front();
  // Removes the oldest pointer; the queue must not be empty.
  void Pop();
  // Appends p; the queue must not be full.
  void Push(void* p);

 private:
  void** m_ppCells;
  std::atomic<int32_t> m_nHead;
  std::atomic<int32_t> m_nTail;
  int m_nCellCount;
};
