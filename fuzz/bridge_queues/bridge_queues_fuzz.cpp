// The queue records and package heads of both areas as another process might
// write them, with takes and gives in between and the records changed under
// the taker's feet. The areas are heap blocks of their exact sizes, so any
// read or write outside an area is caught by the address sanitizer; a package
// whose head is accepted has its whole body read, as the receiver would.
//
// Input: a sequence of operations. Byte b: bit 7 picks the area (send or
// receive), bits 0-2 the operation:
//   0 take a free slot and fill it as a sender would
//   1 take a used slot; check its head and read the body it declares
//   2 give slot S back to the free queue   (S: the next byte, any value)
//   3 give slot S to the used queue
//   4 write the next four bytes over word (b >> 3) & 15 of the free record
//   5 the same for the used record
//   6 write the next four bytes over the head of slot S (S, then 4 bytes;
//     (b >> 3) & 3 picks which of the head's first four 32-bit words)
//   7 look whether the used queue is empty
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
  cn::bridge::Area recv = cn::bridge::RecvArea(RecvMem().data());
  cn::bridge::Area send = cn::bridge::SendArea(SendMem().data());
  cn::bridge::InitQueues(recv, send);
  volatile unsigned sink = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    const cn::bridge::Area& a = (b & 0x80) ? send : recv;
    int slot = -1;
    switch (b & 7) {
      case 0:
        slot = cn::bridge::TakeFree(a);
        if (slot >= 0) memset(cn::bridge::SlotAt(a, slot), 0x11, static_cast<size_t>(a.slotSize));
        break;
      case 1: {
        slot = cn::bridge::TakeUsed(a);
        if (slot < 0) break;
        tagCSPkgHead head;
        memcpy(&head, cn::bridge::SlotAt(a, slot), sizeof head);
        if (!cn::bridge::HeadFits(a, head)) break;
        const unsigned char* body = reinterpret_cast<const unsigned char*>(cn::bridge::SlotAt(a, slot)) +
                                    CS_PKG_HEAD_LEN;
        unsigned sum = 0;
        for (int k = 0; k < head.wBodyLen; ++k) sum += body[k];
        sink = sink + sum;
        break;
      }
      case 2:
      case 3: {
        if (i + 1 >= size) return 0;
        int s = data[++i];             // may name no slot at all: must be refused
        if (s >= BRIDGE_SLOTS) break;  // the bridge only ever gives slots it named
        if ((b & 7) == 2)
          cn::bridge::GiveFree(a, s);
        else
          cn::bridge::GiveUsed(a, s);
        break;
      }
      case 4:
      case 5: {
        if (i + 4 >= size) return 0;
        int word = (b >> 3) & 15;  // one of the first 16 words of a record
        int offset = ((b & 7) == 4 ? a.freeOffset : a.usedOffset) + 4 * word;
        memcpy(a.view + offset, data + i + 1, 4);
        i += 4;
        break;
      }
      case 6: {
        if (i + 5 >= size) return 0;
        int s = data[i + 1] % BRIDGE_SLOTS;
        int word = (b >> 3) & 3;
        memcpy(cn::bridge::SlotAt(a, s) + 4 * word, data + i + 2, 4);
        i += 5;
        break;
      }
      default:
        cn::bridge::UsedLooksEmpty(a);
        break;
    }
    if (slot < -2 || slot >= BRIDGE_SLOTS) abort();
  }
  return 0;
}
