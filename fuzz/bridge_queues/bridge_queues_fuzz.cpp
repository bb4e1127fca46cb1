// The queue records of both areas as another process might write them, with
// takes and gives in between and the records changed under the taker's feet.
// The areas are heap blocks of their exact sizes, so any read or write
// outside an area is caught by the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge/area.h"

namespace {
std::vector<char>& RecvMem() {
  static std::vector<char> m(BRIDGE_RECV_AREA_SIZE);
  return m;
}
std::vector<char>& SendMem() {
  static std::vector<char> m(BRIDGE_SEND_AREA_SIZE);
  return m;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bridge::Area recv = bridge::RecvArea(RecvMem().data());
  bridge::Area send = bridge::SendArea(SendMem().data());
  bridge::InitQueues(recv, send);
  // Input: op bytes; ops 4 and 5 overwrite one 32-bit word of a record with
  // the next four input bytes.
  for (size_t i = 0; i < size; ++i) {
    uint8_t op = data[i];
    const bridge::Area& a = (op & 0x80) ? send : recv;
    int slot = -1;
    switch (op & 7) {
      case 0: slot = bridge::TakeFree(a); break;
      case 1: slot = bridge::TakeUsed(a); break;
      case 2: bridge::GiveFree(a, (op >> 3) & 63); break;
      case 3: bridge::GiveUsed(a, (op >> 3) & 63); break;
      case 4:
      case 5: {
        if (i + 4 >= size) return 0;
        int word = (op >> 3) & 15;  // one of the first 16 words of a record
        int offset = ((op & 7) == 4 ? a.freeOffset : a.usedOffset) + 4 * word;
        memcpy(a.view + offset, data + i + 1, 4);
        i += 4;
        break;
      }
      default: bridge::UsedLooksEmpty(a); break;
    }
    if (slot < -2 || slot >= BRIDGE_SLOTS) abort();
    if (slot >= 0) {
      // A slot handed out is written as a sender would.
      memset(bridge::SlotAt(a, slot), 0x11, static_cast<size_t>(a.slotSize));
    }
  }
  return 0;
}
