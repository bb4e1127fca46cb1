// The other process of the bridge tests, for what cn-bridge-end does not do:
// hold a lock until it is killed, fill the queues, and write corrupt queue
// records as a hostile process could.
//
//   cn-bridge-test-peer MODE PREFIX ARGS...
//   send-sizes PREFIX N...      other end: send one package per body size N
//   fill PREFIX N               other end: send N + 1 packages, count refusals
//   hold-lock PREFIX NAME [K]   other end: send K packages, then take lock NAME
//                               and wait to be killed
//   corrupt PREFIX CASE [SLOT]  write CASE into the areas (SLOT: a slot the
//                               case names), then leave
//   corrupt ... rewrite-slot S  rewrite slot S of the receive area in place
//   resize PREFIX NAME SIZE     cut (or grow) the shared object NAME to SIZE
//                               bytes, then leave
//   remove PREFIX NAME...       remove the names of the shared objects
//   scribble PREFIX NAME AT MS  keep writing pointers to nowhere over the 16
//                               bytes at offset AT of object NAME for MS ms
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cn/bridge.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

int Fail(const char* why) {
  fprintf(stderr, "cn-bridge-test-peer: %s\n", why);
  return 1;
}

CNetwork* OpenOtherEnd() {
  CNetwork* net = nullptr;
  return CDummyNetwork::CreateDummy(&net, true) ? net : nullptr;
}

int* Record(char* view, int offset) { return reinterpret_cast<int*>(view + offset); }

// Appends an entry to a queue record as a bridge would, without a lock.
void Append(int* rec, int entry) {
  int tail = rec[1];
  rec[3 + tail] = entry;
  rec[1] = (tail + 1) % rec[2];
}

// Writes a package head with the given lengths and id at p (a slot).
void WriteHead(char* p, uint16_t headLen, uint16_t bodyLen, int16_t id) {
  tagCSPkgHead h;
  memset(&h, 0, sizeof h);
  h.wHeadLen = headLen;
  h.wBodyLen = bodyLen;
  h.shMsgID = id;
  memcpy(p, &h, sizeof h);
}

// Writes a sound package into slot i of the receive area and queues it, so
// that the test sees the bridge go on after a bad entry.
void AppendGood(char* recv, int slot) {
  char* p = recv + slot * BRIDGE_RECV_SLOT_SIZE;
  WriteHead(p, 16, 2, 77);
  memcpy(p + 16, "ok", 2);
  Append(Record(recv, BRIDGE_RECV_USED_QUEUE), slot * BRIDGE_RECV_SLOT_SIZE - BRIDGE_RECV_USED_QUEUE);
}

void BadHead(char* recv, int slot, uint16_t headLen, uint16_t bodyLen) {
  WriteHead(recv + slot * BRIDGE_RECV_SLOT_SIZE, headLen, bodyLen, 66);
  Append(Record(recv, BRIDGE_RECV_USED_QUEUE), slot * BRIDGE_RECV_SLOT_SIZE - BRIDGE_RECV_USED_QUEUE);
}

// Writes a package with a bad head into slot i of the send area and queues
// it for the other end, as a hostile game could.
void BadSendHead(char* send, int slot, uint16_t headLen, uint16_t bodyLen) {
  WriteHead(send + slot * BRIDGE_SEND_SLOT_SIZE, headLen, bodyLen, 66);
  // Entries of the used send queue count from the free send queue record.
  Append(Record(send, BRIDGE_SEND_USED_QUEUE), slot * BRIDGE_SEND_SLOT_SIZE - BRIDGE_SEND_FREE_QUEUE);
}

bool Corrupt(const std::string& what, int slot, char* recv, char* send) {
  int* usedRecv = Record(recv, BRIDGE_RECV_USED_QUEUE);
  int* freeSend = Record(send, BRIDGE_SEND_FREE_QUEUE);
  int* usedSend = Record(send, BRIDGE_SEND_USED_QUEUE);
  if (what == "used-capacity") {
    AppendGood(recv, 3);
    usedRecv[2] = 1000;
  } else if (what == "used-head-negative") {
    AppendGood(recv, 3);
    usedRecv[0] = -3;
  } else if (what == "used-tail-beyond") {
    usedRecv[1] = 99;
  } else if (what == "entry-outside") {
    Append(usedRecv, 0x7ffffff0);
    AppendGood(recv, 3);
  } else if (what == "entry-misaligned") {
    Append(usedRecv, 2 * BRIDGE_RECV_SLOT_SIZE - BRIDGE_RECV_USED_QUEUE + 8);
    AppendGood(recv, 3);
  } else if (what == "entry-queue-record") {
    Append(usedRecv, 0);  // the used queue record itself
    AppendGood(recv, 3);
  } else if (what == "body-too-long") {
    BadHead(recv, 5, 16, 60000);
    AppendGood(recv, 3);
  } else if (what == "head-length") {
    BadHead(recv, 5, 17, 2);
    AppendGood(recv, 3);
  } else if (what == "requeue-held-slot") {
    // A slot the game holds (it read the package and has not given it back)
    // queued again as a new package.
    if (slot < 0 || slot >= BRIDGE_SLOTS) return false;
    Append(usedRecv, slot * BRIDGE_RECV_SLOT_SIZE - BRIDGE_RECV_USED_QUEUE);
    AppendGood(recv, 3);
  } else if (what == "rewrite-slot") {
    // Rewrites a slot the game holds, as a peer could after the game's checks:
    // a body length beyond any slot and a body of its own.
    if (slot < 0 || slot >= BRIDGE_SLOTS) return false;
    char* p = recv + slot * BRIDGE_RECV_SLOT_SIZE;
    WriteHead(p, 16, 65535, 66);
    memset(p + 16, 'X', 64);
  } else if (what == "send-body-too-long") {
    BadSendHead(send, 60, 16, 16385);
  } else if (what == "send-head-length") {
    BadSendHead(send, 61, 0, 4);
  } else if (what == "free-send-capacity") {
    freeSend[2] = 0;
  } else if (what == "free-send-entry-outside") {
    freeSend[3 + freeSend[0]] = 0x40000000;
  } else if (what == "used-send-tail") {
    usedSend[1] = 200;
  } else {
    return false;
  }
  return true;
}

int RunCorrupt(const char* what, int slot) {
  cn::platform::SharedMemory r = cn::platform::SharedMemoryCreate(VORNRecvMsgShareName, BRIDGE_RECV_AREA_SIZE, nullptr);
  cn::platform::SharedMemory s = cn::platform::SharedMemoryCreate(VORNSendMsgShareName, BRIDGE_SEND_AREA_SIZE, nullptr);
  char* recv = r ? static_cast<char*>(cn::platform::SharedMemoryMap(r)) : nullptr;
  char* send = s ? static_cast<char*>(cn::platform::SharedMemoryMap(s)) : nullptr;
  if (!recv || !send) return Fail("cannot map the areas");
  if (!Corrupt(what, slot, recv, send)) return Fail("unknown corruption");
  printf("done\n");
  fflush(stdout);
  cn::platform::SharedMemoryUnmap(r, recv);
  cn::platform::SharedMemoryUnmap(s, send);
  cn::platform::SharedMemoryClose(r);
  cn::platform::SharedMemoryClose(s);
  return 0;
}

// The tampering of a process that can open the objects but is no bridge.
int RunTamper(const std::string& mode, int argc, char** argv) {
  bool ok = false;
  if (mode == "resize" && argc == 5) {
    ok = cn::platform::ResizeSharedObjectForTest(argv[3], static_cast<size_t>(atol(argv[4])));
  } else if (mode == "remove" && argc >= 4) {
    ok = true;
    for (int i = 3; i < argc; ++i) ok = cn::platform::RemoveSharedObjectForTest(argv[i]) && ok;
  } else if (mode == "scribble" && argc == 6) {
    // Two addresses no process maps: a write through either faults.
    const uint64_t nowhere[2] = {0x4141414141414140ull, 0x4242424242424240ull};
    printf("scribbling\n");
    fflush(stdout);
    ok = cn::platform::ScribbleSharedObjectForTest(argv[3], static_cast<size_t>(atol(argv[4])), nowhere, sizeof nowhere,
                                                   atoi(argv[5]));
  } else {
    return Fail("unknown tampering");
  }
  printf("tampered %d\n", ok ? 1 : 0);
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: cn-bridge-test-peer MODE PREFIX ARGS...");
  std::string mode = argv[1];
  cn::platform::SetSharedNamePrefix(argv[2]);
  if (mode == "corrupt" && (argc == 4 || argc == 5)) return RunCorrupt(argv[3], argc == 5 ? atoi(argv[4]) : -1);
  if (mode == "resize" || mode == "remove" || mode == "scribble") return RunTamper(mode, argc, argv);

  CNetwork* net = OpenOtherEnd();
  if (!net) return Fail("cannot open the bridge");
  printf("ready\n");
  fflush(stdout);
  if (mode == "send-sizes") {
    for (int i = 3; i < argc; ++i) {
      int n = atoi(argv[i]);
      std::vector<char> body(static_cast<size_t>(n > 0 ? n : 1), 'b');
      printf("sent %d %d\n", n, net->SendMsg(50, body.data(), n) ? 1 : 0);
    }
  } else if (mode == "fill" && argc == 4) {
    int n = atoi(argv[3]), filled = 0, refused = 0;
    for (int i = 0; i <= n; ++i) (net->SendMsg(60, &i, sizeof i) ? filled : refused)++;
    printf("filled %d refused %d\n", filled, refused);
  } else if (mode == "hold-lock" && argc >= 4) {
    int k = argc >= 5 ? atoi(argv[4]) : 0;
    for (int i = 0; i < k; ++i) net->SendMsg(200 + i, &i, sizeof i);
    cn::platform::NamedLock lock = cn::platform::NamedLockCreate(argv[3], false, nullptr);
    if (!lock || !cn::platform::NamedLockWait(lock)) return Fail("cannot take the lock");
    printf("locked\n");
    fflush(stdout);
    for (;;) cn::platform::SleepMs(1000);  // until killed, holding the lock
  } else {
    return Fail("unknown mode");
  }
  printf("done\n");
  fflush(stdout);
  CNetwork::Destroy(net);
  return 0;
}
