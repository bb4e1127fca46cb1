// The game's end of a real bridge (CDummyNetwork over named shared memory)
// against a peer that the fuzzer plays: this process maps the receive area a
// second time, as the other process would, and writes into it what the input
// says (packages, queue records, heads, slot numbers), between the game's
// RecvMsg and FreeRecvMsg calls, with packages held across them and bogus
// pointers given back. Every package RecvMsg hands out must have a sound head
// and a body inside its slot when handed out. At the end every held package
// is given back, the queues are set up afresh, and all 64 slots must carry a
// package through again: nothing the peer did may leave a slot lost.
//
// Input: operations. Byte b, bits 0-2:
//   0 the peer sends: id (2 bytes), body length (2 bytes), head length 16
//     unless bit 3 (then 2 more bytes give it)
//   1 RecvMsg; a package is held
//   2 FreeRecvMsg of held package (next byte picks it)
//   3 FreeRecvMsg of a pointer that is not a held package (next byte: a slot
//     start, a slot's middle or null)
//   4 four bytes over word (b >> 3) & 15 of the free queue record
//   5 the same for the used queue record
//   6 four bytes over head word (b >> 3) & 3 of slot S (S, then 4 bytes)
//   7 the peer queues slot S as used (S: next byte, any value below 64)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bridge/area.h"
#include "cn/bridge.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/platform.h"

namespace {

struct Bridge {
  CNetwork* game = nullptr;
  cn::platform::SharedMemory mem = nullptr;
  char* peerView = nullptr;
  ~Bridge() {
    CNetwork::Destroy(game);
    if (peerView) cn::platform::SharedMemoryUnmap(mem, peerView);
    if (mem) cn::platform::SharedMemoryClose(mem);
  }
};

Bridge& Setup() {
  static Bridge b;
  static bool ready = [] {
    Bridge& r = b;
    fuzzsupport::QuietLog();
    std::string prefix = "cnfuzz" + std::to_string(getpid()) + "-";
    cn::platform::SetSharedNamePrefix(prefix.c_str());
    if (!CDummyNetwork::CreateDummy(&r.game, false)) abort();
    r.mem = cn::platform::SharedMemoryCreate(VORNRecvMsgShareName, BRIDGE_RECV_AREA_SIZE, nullptr);
    if (!r.mem) abort();
    r.peerView = static_cast<char*>(cn::platform::SharedMemoryMap(r.mem));
    if (!r.peerView) abort();
    return true;
  }();
  (void)ready;
  return b;
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void PeerSend(const cn::bridge::Area& a, int16_t id, uint16_t headLen, uint16_t bodyLen) {
  int slot = cn::bridge::TakeFree(a);
  if (slot < 0) return;
  tagCSPkgHead head;
  memset(&head, 0, sizeof head);
  head.wHeadLen = headLen;
  head.wBodyLen = bodyLen;
  head.shMsgID = id;
  memcpy(cn::bridge::SlotAt(a, slot), &head, sizeof head);
  cn::bridge::GiveUsed(a, slot);
}

void CheckHanded(const tagCSSvrPkg* p) {
  if (p->stHead.wHeadLen != CS_PKG_HEAD_LEN || p->stHead.wBodyLen > CS_SVR_MAX_BODY_LEN) __builtin_trap();
  volatile unsigned sum = 0;
  for (int k = 0; k < p->stHead.wBodyLen; ++k) sum = sum + p->abyBody[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bridge& b = Setup();
  const cn::bridge::Area a = cn::bridge::RecvArea(b.peerView);
  cn::bridge::InitArea(a);
  std::vector<tagCSSvrPkg*> held;
  for (size_t i = 0; i < size; ++i) {
    // An operation cut short by the end of the input ends the operations.
    const uint8_t op = data[i];
    switch (op & 7) {
      case 0: {
        size_t need = (op & 8) ? 6 : 4;
        if (size - i - 1 < need) goto done;
        const uint8_t* p = data + i + 1;
        PeerSend(a, static_cast<int16_t>(U16(p)), (op & 8) ? U16(p + 4) : CS_PKG_HEAD_LEN, U16(p + 2));
        i += need;
        break;
      }
      case 1:
        if (tagCSSvrPkg* p = b.game->RecvMsg()) {
          CheckHanded(p);
          held.push_back(p);
        }
        break;
      case 2:
        if (i + 1 >= size) goto done;
        ++i;
        if (!held.empty()) {
          size_t k = data[i] % held.size();
          b.game->FreeRecvMsg(held[k]);
          held.erase(held.begin() + static_cast<long>(k));
        }
        break;
      case 3: {
        if (i + 1 >= size) goto done;
        const uint8_t s = data[++i];
        char* slot = cn::bridge::SlotAt(a, s % BRIDGE_SLOTS);
        bool isHeld = false;
        for (tagCSSvrPkg* p : held) isHeld = isHeld || reinterpret_cast<char*>(p) == slot;
        // A slot start is bogus only while this end does not hold it.
        if (s & 0x80)
          b.game->FreeRecvMsg(reinterpret_cast<tagCSSvrPkg*>(slot + 1 + (s & 0x3F)));
        else if (s & 0x40)
          b.game->FreeRecvMsg(nullptr);
        else if (!isHeld)
          b.game->FreeRecvMsg(reinterpret_cast<tagCSSvrPkg*>(slot));
        break;
      }
      case 4:
      case 5: {
        if (size - i - 1 < 4) goto done;
        const int offset = ((op & 7) == 4 ? a.freeOffset : a.usedOffset) + 4 * ((op >> 3) & 15);
        memcpy(a.view + offset, data + i + 1, 4);
        i += 4;
        break;
      }
      case 6: {
        if (size - i - 1 < 5) goto done;
        memcpy(cn::bridge::SlotAt(a, data[i + 1] % BRIDGE_SLOTS) + 4 * ((op >> 3) & 3), data + i + 2, 4);
        i += 5;
        break;
      }
      default:
        if (i + 1 >= size) goto done;
        cn::bridge::GiveUsed(a, data[++i] % BRIDGE_SLOTS);
        break;
    }
  }
done:
  for (tagCSSvrPkg* p : held) b.game->FreeRecvMsg(p);
  held.clear();
  // Fresh queues: every slot must carry a package to the game again.
  cn::bridge::InitArea(a);
  for (int round = 0; round < BRIDGE_SLOTS; ++round) {
    PeerSend(a, 2000, CS_PKG_HEAD_LEN, 8);
    tagCSSvrPkg* p = b.game->RecvMsg();
    if (!p) __builtin_trap();  // a slot this end still counts as held
    CheckHanded(p);
    b.game->FreeRecvMsg(p);
  }
  return 0;
}
