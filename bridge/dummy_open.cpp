// Building, opening and closing the bridge connection.
#include <cstring>
#include <new>

#include "bridge/area.h"
#include "cn/bridge.h"
#include "kernel.h"
#include "platform/platform.h"

namespace {
char g_loopback[] = "127.0.0.1";
}

CDummyNetwork::CDummyNetwork(bool serverEnd)
    : CNetwork(g_loopback, 12345, nullptr),
      m_hRecvMap(nullptr),
      m_hSendMap(nullptr),
      m_hRecvMute(nullptr),
      m_hSendMute(nullptr),
      m_bServerEnd(serverEnd),
      m_qwHeld(0) {}

CDummyNetwork::CDummyNetwork(const CDummyNetwork& other)
    : CNetwork(other),
      m_hRecvMap(other.m_hRecvMap),
      m_hSendMap(other.m_hSendMap),
      m_hRecvMute(other.m_hRecvMute),
      m_hSendMute(other.m_hSendMute),
      m_bServerEnd(other.m_bServerEnd),
      m_qwHeld(other.m_qwHeld.load()) {}

CDummyNetwork::~CDummyNetwork() {
  // Destroy has closed everything through Close; this only matters for a
  // bridge whose Init failed half-way.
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

bool CDummyNetwork::Init() {
  // The receive lock decides who is first: the first process owns both locks
  // from their creation until the queues are set up, so the other process's
  // first SendMsg or RecvMsg waits until they are.
  bool recvExisted = true;
  bool sendExisted = true;
  m_hRecvMute = platform::NamedLockCreate(VORNRecvMsgMute, true, &recvExisted);
  if (!m_hRecvMute) {
    WriteLog("bridge: cannot open the lock %s", VORNRecvMsgMute);
    return false;
  }
  m_hSendMute = platform::NamedLockCreate(VORNSendMsgMute, true, &sendExisted);
  bool first = !recvExisted;
  void* recvView = nullptr;
  void* sendView = nullptr;
  bool ok = m_hSendMute != nullptr;
  if (!ok) WriteLog("bridge: cannot open the lock %s", VORNSendMsgMute);
  if (ok) {
    m_hRecvMap = platform::SharedMemoryCreate(VORNRecvMsgShareName, BRIDGE_RECV_AREA_SIZE, nullptr);
    recvView = m_hRecvMap ? platform::SharedMemoryMap(m_hRecvMap) : nullptr;
    m_pSharedRecvView = recvView;
    ok = recvView != nullptr;
    if (!ok) WriteLog("bridge: cannot map the area %s", VORNRecvMsgShareName);
  }
  if (ok) {
    m_hSendMap = platform::SharedMemoryCreate(VORNSendMsgShareName, BRIDGE_SEND_AREA_SIZE, nullptr);
    sendView = m_hSendMap ? platform::SharedMemoryMap(m_hSendMap) : nullptr;
    m_pSendPkgPool = static_cast<uint8_t*>(sendView);
    ok = sendView != nullptr;
    if (!ok) WriteLog("bridge: cannot map the area %s", VORNSendMsgShareName);
  }
  if (ok && first) bridge::InitQueues(bridge::RecvArea(recvView), bridge::SendArea(sendView));
  if (ok) {
    g_pFreeRecvQueue = reinterpret_cast<CFreeRecvQueue*>(static_cast<char*>(recvView) + BRIDGE_RECV_FREE_QUEUE);
    g_pUsedRecvQueue = reinterpret_cast<CUsedRecvQueue*>(static_cast<char*>(recvView) + BRIDGE_RECV_USED_QUEUE);
    g_pFreeSendQueue = reinterpret_cast<CFreeSendQueue*>(static_cast<char*>(sendView) + BRIDGE_SEND_FREE_QUEUE);
    g_pUsedSendQueue = reinterpret_cast<CUsedSendQueue*>(static_cast<char*>(sendView) + BRIDGE_SEND_USED_QUEUE);
    SetState(NETWORK_STATE_CONNECTED);
  }
  // A process that only opened the locks owns neither; these releases then
  // fail harmlessly. On failure the ownership must go before anything else,
  // or the other process would wait for ever.
  if (m_hSendMute) platform::NamedLockRelease(m_hSendMute);
  platform::NamedLockRelease(m_hRecvMute);
  if (!ok) {
    ReleaseAll();
    return false;
  }
  if (!first) {
    // The first process may have created the send lock after we did (so we
    // owned it, not they) and still be setting up the queues: its receive
    // lock, held until its Init ends, tells us when it is done.
    platform::NamedLockWait(m_hRecvMute);
    platform::NamedLockRelease(m_hRecvMute);
  }
  return true;
}

void CDummyNetwork::ReleaseAll() {
  if (m_hRecvMute) platform::NamedLockClose(m_hRecvMute);
  if (m_hSendMute) platform::NamedLockClose(m_hSendMute);
  m_hRecvMute = nullptr;
  m_hSendMute = nullptr;
  if (m_hSendMap) {
    platform::SharedMemoryUnmap(m_hSendMap, m_pSendPkgPool);
    platform::SharedMemoryClose(m_hSendMap);
  }
  if (m_hRecvMap) {
    platform::SharedMemoryUnmap(m_hRecvMap, m_pSharedRecvView);
    platform::SharedMemoryClose(m_hRecvMap);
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
}

void CDummyNetwork::Close() {
  SetState(NETWORK_STATE_CLOSING);
  ReleaseAll();
}
