#pragma once
// What one end of the bridge sees of the two areas: for the area it sends in
// and the area it receives from, where the slots and the queue records lie
// and how long a body may be. Internal to the bridge.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cn/bridge.h"

namespace cn::bridge {

struct Area;

// The two processes share no lock on the way of a package. Each queue has
// one giver and one taker, one in each process (the game takes from the
// free send queue, the tool gives to it; the game gives to the used send
// queue, the tool takes from it; the same crosswise in the receive area), so
// each head is written by its taker alone and each tail by its giver alone,
// and a giver stores the entry before it moves the tail. Whatever the other
// process writes into a record is checked before it is used, and a process
// that stops or dies in the middle of a call stops nobody. The named locks
// keep two Inits apart (the one that sets the queues up and the one that
// finds them set up), within this bound:
const int kInitLockMs = 1000;

// Threads of this process are kept apart per area: the calls that take from
// or give to the queues of the area hold this lock (one per kind of area,
// whichever end the bridge is).
std::mutex& AreaThreads(const Area& a);

// Whether another process cut one of the two areas short (an access met the
// missing part, see platform/platform.h). The bridge is broken then: the
// first time is logged, and every call fails at once.
bool AreasLost(void* recvMap, void* sendMap);

// One area as seen through this process's view of it.
struct Area {
  char* view;      // start of the mapping (slot 0)
  int slotSize;    // bytes per slot
  int maxBody;     // longest body a slot of this direction carries
  int freeOffset;  // offset of the free queue record
  int usedOffset;  // offset of the used queue record
  bool sendArea;   // the game-to-tool area (its queues count entries crosswise)
};

// The receive area (tool to game) and the send area (game to tool) over their
// views. The tool's packages may be up to 49,152 bytes, the game's 16,384.
Area RecvArea(void* view);
Area SendArea(void* view);

// Takes the slot at the head of the area's free queue. Returns its index, or
// -1 (and logs) when the queue is empty (no log) or corrupt; a corrupt entry
// is dropped so that one bad entry does not block the queue for ever.
int TakeFree(const Area& a);
// Gives slot i to the area's used queue; false (logged) when the record is
// corrupt.
bool GiveUsed(const Area& a, int slot);
// Takes the slot at the head of the used queue, as TakeFree.
int TakeUsed(const Area& a);
// Whether the used queue holds nothing, read without the lock (the head and
// tail are read atomically; a package queued meanwhile is seen next time).
bool UsedLooksEmpty(const Area& a);
// Gives slot i back to the free queue; false (logged) when corrupt.
bool GiveFree(const Area& a, int slot);

// Index of the slot that starts at p, or -1 when p is not the start of one
// of the 64 slots of the area.
int SlotIndex(const Area& a, const void* p);
inline char* SlotAt(const Area& a, int i) { return a.view + static_cast<ptrdiff_t>(i) * a.slotSize; }

// Whether a head read from a slot of the area (a copy, taken once) may be
// handed out: head length 16 and a body that fits the slot's direction.
bool HeadFits(const Area& a, const tagCSPkgHead& head);

// Whether both queue records of the area have the numbers a bridge gives
// them (capacity 65, head and tail in range). Entries are not looked at.
bool AreaSound(const Area& a);

// Empties both queues of the area and puts slots 0..63 on its free queue.
void InitArea(const Area& a);
// InitArea for both areas.
void InitQueues(const Area& recv, const Area& send);

}  // namespace cn::bridge
