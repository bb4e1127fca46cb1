#pragma once
// The local bridge: a connection with the interface of CNetwork that carries
// packages between the game and a second process on the same machine (a
// game-master tool) through two named shared-memory areas, each with a named
// lock that keeps two set-ups apart. "Send" and "receive" in the names are seen from the game's end:
// the send area carries packages from the game to the tool, the receive area
// from the tool to the game.
//
// Each area holds 64 package slots followed by two slot queues: the free
// queue (empty slots) and the used queue (filled slots waiting to be read).
// A queue entry is the signed byte distance from a fixed queue record of the
// same area to the slot, so that both processes, which map the area at
// different addresses, agree on it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cn/export.h"
#include "cn/network.h"
#include "cn/package.h"

// ------------------------------------------------------------ layout ----

enum {
  BRIDGE_SLOTS = 64,                                           // slots per area
  BRIDGE_QUEUE_POSITIONS = BRIDGE_SLOTS + 1,                   // entry positions of a queue record
  BRIDGE_QUEUE_RECORD_SIZE = 12 + 4 * BRIDGE_QUEUE_POSITIONS,  // 272 bytes

  // Receive area (tool to game): 64 tagCSSvrPkg slots, free queue, used queue.
  BRIDGE_RECV_SLOT_SIZE = CS_SVR_MAX_PKG_LEN,                                  // 49,168
  BRIDGE_RECV_FREE_QUEUE = BRIDGE_SLOTS * BRIDGE_RECV_SLOT_SIZE,               // 3,146,752
  BRIDGE_RECV_USED_QUEUE = BRIDGE_RECV_FREE_QUEUE + BRIDGE_QUEUE_RECORD_SIZE,  // 3,147,024
  BRIDGE_RECV_AREA_SIZE = BRIDGE_RECV_USED_QUEUE + BRIDGE_QUEUE_RECORD_SIZE,   // 3,147,296

  // Send area (game to tool): 64 tagCSCltPkg slots, free queue, used queue.
  BRIDGE_SEND_SLOT_SIZE = CS_CLT_MAX_PKG_LEN,                                  // 16,400
  BRIDGE_SEND_FREE_QUEUE = BRIDGE_SLOTS * BRIDGE_SEND_SLOT_SIZE,               // 1,049,600
  BRIDGE_SEND_USED_QUEUE = BRIDGE_SEND_FREE_QUEUE + BRIDGE_QUEUE_RECORD_SIZE,  // 1,049,872
  BRIDGE_SEND_AREA_SIZE = BRIDGE_SEND_USED_QUEUE + BRIDGE_QUEUE_RECORD_SIZE,   // 1,050,144
};

// ------------------------------------------------------ slot queues ----

// The shape shared by the four queue classes: head, tail, capacity and the
// entry array, laid over a 272-byte record in shared memory so that the array
// continues into its 65 positions. The classes differ only in the base that
// their entries are relative to. No member takes a lock: a queue has one
// giver and one taker, the head is the taker's and the tail the giver's, and
// Push stores the entry before it moves the tail. The record may have been written by the other process, so no
// member reads or writes outside the record or trusts its numbers: on a
// record out of range, Front gives null and Pop and Push do nothing.
class CN_API CShareQueueBase {
 public:
  // Head, tail and capacity 0; the entries are left untouched.
  CShareQueueBase() : m_nHead(0), m_nTail(0), m_nCapacity(0) {}
  ~CShareQueueBase() {}
  // Does nothing (the record lives in shared memory).
  void Destroy() {}
  // Head 0, tail 0, capacity n + 1. False (record unchanged) when n + 1 does
  // not fit the record's positions (n outside 0..64).
  bool Initialize(int n);
  // Head equals tail.
  bool IsEmpty() const;
  // (tail + 1) modulo capacity equals head; also true for a record whose
  // numbers are out of range, since nothing can be pushed onto it.
  bool IsFull() const;
  // Whether capacity is 1..65 and head and tail lie in 0..capacity - 1.
  bool IsValid() const;
  // Advances the head; nothing on an empty or invalid record.
  void Pop();

  int m_nHead;       // index of the oldest entry (the next to take)
  int m_nTail;       // index where the next entry will be stored
  int m_nCapacity;   // number of entry positions in use; 65 in the bridge
  int m_anEntry[1];  // continues into the record's 65 positions

 protected:
  // The address base + entry at head, or null when empty or invalid. Only
  // computed, never dereferenced: the caller checks it names a slot.
  char* FrontFrom(const void* base) const;
  // Stores slot - base at tail, then advances the tail (in that order, for a
  // reader in the other process that reads the tail first). Nothing when the
  // record is full or invalid or the distance does not fit 32 bits.
  void PushFrom(const void* base, void* slot);

  int* Entries() { return reinterpret_cast<int*>(reinterpret_cast<char*>(this) + 12); }
  const int* Entries() const { return reinterpret_cast<const int*>(reinterpret_cast<const char*>(this) + 12); }
};

static_assert(offsetof(CShareQueueBase, m_nHead) == 0, "head at 0");
static_assert(offsetof(CShareQueueBase, m_nTail) == 4, "tail at 4");
static_assert(offsetof(CShareQueueBase, m_nCapacity) == 8, "capacity at 8");
static_assert(offsetof(CShareQueueBase, m_anEntry) == 12, "entries at 12");
static_assert(sizeof(CShareQueueBase) == 16, "three integers and one entry");

// Free queue of the send area; entries are relative to the used queue record
// of the send area, which follows this record.
class CN_API CFreeSendQueue : public CShareQueueBase {
 public:
  // Address of the slot named by the entry at head (null when empty).
  char* Front();
  // Gives slot to the queue.
  void Push(void* slot);
};

// Used queue of the send area; entries are relative to the free queue record
// of the send area, which precedes this record.
class CN_API CUsedSendQueue : public CShareQueueBase {
 public:
  char* Front();
  void Push(void* slot);
};

// Free queue of the receive area; entries are relative to this record.
class CN_API CFreeRecvQueue : public CShareQueueBase {
 public:
  char* Front();
  void Push(void* slot);
};

// Used queue of the receive area; entries are relative to this record.
class CN_API CUsedRecvQueue : public CShareQueueBase {
 public:
  char* Front();
  void Push(void* slot);
};

// The four queue records inside the areas mapped in this process; null until
// a bridge has been initialised here. Not to be used after its Close.
extern CN_API CFreeSendQueue* g_pFreeSendQueue;
extern CN_API CUsedSendQueue* g_pUsedSendQueue;
extern CN_API CFreeRecvQueue* g_pFreeRecvQueue;
extern CN_API CUsedRecvQueue* g_pUsedRecvQueue;

// ------------------------------------------------ names and codes ----

// Names of the shared objects, for the other process to open the same ones.
extern CN_API const char* const VORNRecvMsgMute;       // "VORNRecvMsgMute"
extern CN_API const char* const VORNSendMsgMute;       // "VORNSendMsgMute"
extern CN_API const char* const VORNRecvMsgShareName;  // "VORNRecvMsgData"
extern CN_API const char* const VORNSendMsgShareName;  // "VORNSendMsgData"

// Number of the window message registered under "VORNCUMSTOMMessage" when the
// module was loaded (0 if registration failed). The module registers it and
// publishes the codes below; it never sends or handles the message itself.
extern CN_API unsigned int WM_VORNCUMSTOMMESSAGE;

extern CN_API const int VORN_CM_CLIENT_READY;   // 1: the client is ready
extern CN_API const int VORN_CM_GMTOOL_LOGOUT;  // 2: the game-master tool logged out
extern CN_API const int VORN_CM_CLIENT_CLOSE;   // 3: the client is closing

// Text put before the names above in every bridge opened later in this
// process (none by default; at most 63 characters are used), so that
// independent pairs of processes on one machine (parallel tests, several bot
// processes) do not meet. Both ends must use the same prefix.
CN_API void SetBridgeNamePrefix(const char* prefix);
// The prefix in force (never null).
CN_API const char* GetBridgeNamePrefix();

// ------------------------------------------------------- the bridge ----

class CN_API CDummyNetwork : public CNetwork {
 public:
  // Builds a bridge for the given end (false: the game's, true: the other
  // process's) and initialises it. Stores it in *out and returns true, or
  // stores null and returns false (nothing is left behind). Released with
  // CNetwork::Destroy.
  static bool CreateDummy(CNetwork** out, bool serverEnd);

  // Member-wise copy, handles included; the module never copies a bridge.
  CDummyNetwork(const CDummyNetwork& other);

  // Puts len bytes of data, unchanged, with a head for id into a free slot of
  // the area this end sends in. False when no slot is free, when len is
  // negative or longer than a slot's body (16,384 at the game's end, 49,152
  // at the other), when the area's queues are corrupt, or when the bridge is
  // broken (another process cut an area short; logged once). It never waits
  // for the other process.
  bool SendMsg(int id, void* data, int len) override;
  // The oldest package waiting in the area this end receives from, or null
  // when none is waiting, the entry is corrupt, or the bridge is broken. It
  // never waits for the other process.
  // The package is this bridge's private copy, its head checked: the other
  // process cannot change it while the caller reads it. At the game's end
  // message 1028 installs the game key and message 1 sets the delay. Give it
  // back with FreeRecvMsg.
  tagCSSvrPkg* RecvMsg() override;
  // Gives a package of RecvMsg back to its area's free queue. A pointer that
  // is not an outstanding package of this bridge is ignored. It takes no
  // lock, so one bridge's RecvMsg, FreeRecvMsg and Destroy are called from
  // one thread at a time (RecvMsg gives dropped packages to the same queue).
  void FreeRecvMsg(tagCSSvrPkg* pkg) override;

 protected:
  explicit CDummyNetwork(bool serverEnd = false);
  ~CDummyNetwork() override;
  // Opens the shared objects and, holding both locks, sets up the queues of
  // an area that no other process had open (or whose queue records are out
  // of range). False (with everything acquired released, the locks first)
  // when one of them cannot be had, also when the other process keeps them
  // for more than a second.
  bool Init() override;
  // Gives packages still held back to their free queue, then closes the
  // locks and the areas; the state becomes closing and the exported queue
  // pointers null.
  void Close() override;

  void* m_hRecvMap;   // cn::platform::SharedMemory of the receive area
  void* m_hSendMap;   // cn::platform::SharedMemory of the send area
  void* m_hRecvMute;  // cn::platform::NamedLock of the receive area
  void* m_hSendMute;  // cn::platform::NamedLock of the send area
  bool m_bServerEnd;  // false: the game's end; true: the other process's end

 private:
  // Slots of the receive-side area handed out by RecvMsg and not yet given
  // back, one bit per slot (refuses double and foreign give-backs).
  std::atomic<uint64_t> m_qwHeld;
  // The private copies RecvMsg hands out, one per slot of the area this end
  // receives from (64 x 49,168 bytes at the game's end, 64 x 16,400 at the
  // other), made by Init; null in a copy of a bridge.
  uint8_t* m_pRecvCopies;
  // Closes whatever Init acquired (also after a failed Init).
  void ReleaseAll();
  CDummyNetwork& operator=(const CDummyNetwork&) = delete;
};
