// Building, opening and closing the bridge connection.
#include <cstring>
#include <new>

#include "bridge/area.h"
#include "cn/bridge.h"
#include "kernel.h"
#include "platform/platform.h"

namespace {
char g_loopback[] = "127.0.0.1";
}  // namespace

CDummyNetwork::CDummyNetwork(bool serverEnd)
    : CNetwork(g_loopback, 12345, nullptr),
      m_hRecvMap(nullptr),
      m_hSendMap(nullptr),
      m_hRecvMute(nullptr),
      m_hSendMute(nullptr),
      m_bServerEnd(serverEnd),
      m_qwHeld(0),
      m_pRecvCopies(nullptr) {}

CDummyNetwork::CDummyNetwork(const CDummyNetwork& other)
    : CNetwork(other),
      m_hRecvMap(other.m_hRecvMap),
      m_hSendMap(other.m_hSendMap),
      m_hRecvMute(other.m_hRecvMute),
      m_hSendMute(other.m_hSendMute),
      m_bServerEnd(other.m_bServerEnd),
      m_qwHeld(other.m_qwHeld.load()),
      m_pRecvCopies(nullptr) {}  // the copies belong to the original

CDummyNetwork::~CDummyNetwork() {
  // Destroy has closed everything through Close; this only matters for a
  // bridge that was never closed.
  ReleaseAll();
}

bool CDummyNetwork::CreateDummy(CNetwork** out, bool serverEnd) {
  if (!out) return false;
  *out = nullptr;
  CDummyNetwork* net = new (std::nothrow) CDummyNetwork(serverEnd);
  if (!net) return false;
  if (!net->Init()) {
    // Init released what it had acquired; the object is not handed out.
    delete net;
    return false;
  }
  *out = net;
  return true;
}

namespace {

// Creates or opens one area and maps all of it. *fresh tells whether no
// other process had it (its bytes are then all zero and its queues unset).
bool OpenArea(const char* name, size_t size, int timeoutMs, void** handle, void** view, bool* fresh) {
  bool existed = true;
  cn::platform::SharedMemory area = cn::platform::SharedMemoryCreate(name, size, &existed, timeoutMs);
  *handle = area;
  *view = area ? cn::platform::SharedMemoryMap(area) : nullptr;
  *fresh = !existed;
  if (!*view) WriteLog("bridge: cannot map the area %s", name);
  return *view != nullptr;
}

// Milliseconds left of Init's bound that started at start.
int Left(uint32_t start) {
  const uint32_t spent = cn::platform::TickCount() - start;
  return spent >= static_cast<uint32_t>(cn::bridge::kInitLockMs) ? 0
                                                                 : cn::bridge::kInitLockMs - static_cast<int>(spent);
}

// Takes lock within Init's bound; logs why not.
bool TakeForInit(cn::platform::NamedLock lock, const char* name, uint32_t start) {
  const int got = cn::platform::NamedLockWaitFor(lock, Left(start));
  if (got == 1) return true;
  if (got == 0)
    WriteLog("bridge: the lock %s was held by another process for %d ms; giving up", name, cn::bridge::kInitLockMs);
  else
    WriteLog("bridge: the lock %s cannot be taken", name);
  return false;
}

}  // namespace

bool CDummyNetwork::Init() {
  // Either process may start first, and the other may open or close its
  // objects at any moment in between. What decides who sets the queues up is
  // therefore the area itself: an area that no other process had open is
  // new (all zeros) and gets its queues here; one that another process holds
  // was set up by whoever created it and is taken as it stands, packages
  // waiting included. Both areas are opened and set up while this process
  // holds both locks, so the other process never sees a queue half set up
  // and two processes never both set one up.
  //
  // The locks are opened without asking for ownership and then waited for
  // in the fixed order (receive, then send). A lock owned from its creation
  // could leave each process owning one of the two and waiting for the other.
  //
  // All of it runs within one bound: a process stopped (or hostile) while it
  // holds a lock or opens an object makes CreateDummy fail, not hang.
  const uint32_t start = cn::platform::TickCount();
  // The private copies RecvMsg hands out, one per slot it may hold.
  const size_t copySize = m_bServerEnd ? BRIDGE_SEND_SLOT_SIZE : BRIDGE_RECV_SLOT_SIZE;
  m_pRecvCopies = new (std::nothrow) uint8_t[copySize * BRIDGE_SLOTS];
  if (!m_pRecvCopies) {
    WriteLog("bridge: no memory for the received packages");
    return false;
  }
  m_hRecvMute = cn::platform::NamedLockCreate(VORNRecvMsgMute, false, nullptr, Left(start));
  if (!m_hRecvMute) {
    WriteLog("bridge: cannot open the lock %s", VORNRecvMsgMute);
    ReleaseAll();
    return false;
  }
  m_hSendMute = cn::platform::NamedLockCreate(VORNSendMsgMute, false, nullptr, Left(start));
  if (!m_hSendMute) {
    WriteLog("bridge: cannot open the lock %s", VORNSendMsgMute);
    ReleaseAll();
    return false;
  }
  // A wait returns when the lock is had, also when its holder died in it.
  if (!TakeForInit(static_cast<cn::platform::NamedLock>(m_hRecvMute), VORNRecvMsgMute, start)) {
    ReleaseAll();
    return false;
  }
  if (!TakeForInit(static_cast<cn::platform::NamedLock>(m_hSendMute), VORNSendMsgMute, start)) {
    ReleaseAll();  // gives the receive lock up as well
    return false;
  }
  void* recvView = nullptr;
  void* sendView = nullptr;
  bool recvFresh = false;
  bool sendFresh = false;
  bool ok = OpenArea(VORNRecvMsgShareName, BRIDGE_RECV_AREA_SIZE, Left(start), &m_hRecvMap, &recvView, &recvFresh);
  m_pSharedRecvView = recvView;
  if (ok) {
    ok = OpenArea(VORNSendMsgShareName, BRIDGE_SEND_AREA_SIZE, Left(start), &m_hSendMap, &sendView, &sendFresh);
    m_pSendPkgPool = static_cast<uint8_t*>(sendView);
  }
  if (!ok) {
    // The locks go first: while this process holds them, the other one's
    // waits do not return.
    ReleaseAll();
    return false;
  }
  // An area whose queue records are out of range was left so by a process
  // that died while setting it up (or by a hostile one): no sound process
  // can be using it, so it is set up again rather than refused for as long
  // as it lives.
  const cn::bridge::Area areas[2] = {cn::bridge::RecvArea(recvView), cn::bridge::SendArea(sendView)};
  const bool fresh[2] = {recvFresh, sendFresh};
  const char* const names[2] = {VORNRecvMsgShareName, VORNSendMsgShareName};
  for (int i = 0; i < 2; ++i) {
    if (fresh[i]) {
      cn::bridge::InitArea(areas[i]);
    } else if (!cn::bridge::AreaSound(areas[i])) {
      WriteLog("bridge: the queues of the area %s were out of range and are set up again", names[i]);
      cn::bridge::InitArea(areas[i]);
    }
  }
  g_pFreeRecvQueue = reinterpret_cast<CFreeRecvQueue*>(static_cast<char*>(recvView) + BRIDGE_RECV_FREE_QUEUE);
  g_pUsedRecvQueue = reinterpret_cast<CUsedRecvQueue*>(static_cast<char*>(recvView) + BRIDGE_RECV_USED_QUEUE);
  g_pFreeSendQueue = reinterpret_cast<CFreeSendQueue*>(static_cast<char*>(sendView) + BRIDGE_SEND_FREE_QUEUE);
  g_pUsedSendQueue = reinterpret_cast<CUsedSendQueue*>(static_cast<char*>(sendView) + BRIDGE_SEND_USED_QUEUE);
  SetState(NETWORK_STATE_CONNECTED);
  cn::platform::NamedLockRelease(static_cast<cn::platform::NamedLock>(m_hSendMute));
  cn::platform::NamedLockRelease(static_cast<cn::platform::NamedLock>(m_hRecvMute));
  return true;
}

void CDummyNetwork::ReleaseAll() {
  if (m_hRecvMute) cn::platform::NamedLockClose(static_cast<cn::platform::NamedLock>(m_hRecvMute));
  if (m_hSendMute) cn::platform::NamedLockClose(static_cast<cn::platform::NamedLock>(m_hSendMute));
  m_hRecvMute = nullptr;
  m_hSendMute = nullptr;
  if (m_hSendMap) {
    cn::platform::SharedMemoryUnmap(static_cast<cn::platform::SharedMemory>(m_hSendMap), m_pSendPkgPool);
    cn::platform::SharedMemoryClose(static_cast<cn::platform::SharedMemory>(m_hSendMap));
  }
  if (m_hRecvMap) {
    cn::platform::SharedMemoryUnmap(static_cast<cn::platform::SharedMemory>(m_hRecvMap), m_pSharedRecvView);
    cn::platform::SharedMemoryClose(static_cast<cn::platform::SharedMemory>(m_hRecvMap));
  }
  // The process-wide pointers must not keep pointing into views now gone.
  char* recvView = static_cast<char*>(m_pSharedRecvView);
  if (recvView && reinterpret_cast<char*>(g_pFreeRecvQueue) == recvView + BRIDGE_RECV_FREE_QUEUE) {
    g_pFreeRecvQueue = nullptr;
    g_pUsedRecvQueue = nullptr;
  }
  char* sendView = reinterpret_cast<char*>(m_pSendPkgPool);
  if (sendView && reinterpret_cast<char*>(g_pFreeSendQueue) == sendView + BRIDGE_SEND_FREE_QUEUE) {
    g_pFreeSendQueue = nullptr;
    g_pUsedSendQueue = nullptr;
  }
  m_hSendMap = nullptr;
  m_hRecvMap = nullptr;
  m_pSendPkgPool = nullptr;
  m_pSharedRecvView = nullptr;
  m_qwHeld.store(0);
  delete[] m_pRecvCopies;
  m_pRecvCopies = nullptr;
}

void CDummyNetwork::Close() {
  SetState(NETWORK_STATE_CLOSING);
  // Packages still held by this end go back to their free queue, as
  // FreeRecvMsg would give them: otherwise their slots stayed lost to the
  // other end (and to a bridge opened here again) for as long as it lives.
  if (m_pSendPkgPool && m_pSharedRecvView && !cn::bridge::AreasLost(m_hRecvMap, m_hSendMap)) {
    cn::bridge::Area area = m_bServerEnd ? cn::bridge::SendArea(m_pSendPkgPool)
                                         : cn::bridge::RecvArea(m_pSharedRecvView);
    uint64_t held = m_qwHeld.exchange(0);
    for (int slot = 0; slot < BRIDGE_SLOTS; ++slot)
      if (held & (uint64_t{1} << slot)) cn::bridge::GiveFree(area, slot);
  }
  ReleaseAll();
}
