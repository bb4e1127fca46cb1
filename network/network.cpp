// CNetwork: construction, destruction, the worker thread and its states.
#include "cn/network.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel.h"
#include "network/connection.h"
#include "platform/platform.h"

using cn::network::Connection;

CNetwork::CNetwork(char* const addr, int port, proxycfg* proxy)
    : m_pRecvNetMsg(nullptr),
      m_pSendNetMsg(nullptr),
      m_pSendPkgPool(nullptr),
      m_pSharedRecvView(nullptr),
      m_pLock(nullptr),
      m_RecvRing(NETWORK_RECV_RING_SIZE),
      m_pSendBuf(nullptr),
      m_nSendBufCap(CS_CLT_MAX_PKG_LEN),
      m_nSendBufLen(0),
      m_pRecvBuf(nullptr),
      m_nRecvBufCap(CS_SVR_MAX_PKG_LEN),
      m_nRecvBufLen(0),
      m_eState(NETWORK_STATE_INIT),
      m_hThread(nullptr),
      m_dwThreadID(0),
      m_dwTick(0),
      m_dwConnDeadline(0),
      m_nConnAttempts(0),
      m_eLastErr(NETWORK_ERR_NONE),
      m_nLastNetErr(0),
      m_bPing(false),
      m_dwDelay(0),
      m_dwLastSendTick(0),
      m_pProxyCfg(nullptr),
      m_dReadBytes(0),
      m_dWriteBytes(0),
      m_dwReadPkgs(0),
      m_dwWritePkgs(0),
      m_hWake(cn::platform::WakeCreate()),
      m_bSocketEnded(false),
      m_nRingWaitLen(0),
      m_dwRingFullLineTick(0),
      m_dwRingFullCount(0),
      m_bRingFullLogged(false),
      m_dwLastRecvTick(0),
      m_bRecvTickSet(false),
      m_dwPollWindowMaxUs(NETWORK_POLL_WINDOW_US),
      m_nPollKind(static_cast<int>(cn::network::PollKind::kNone)),
      m_qwActivityUs(0),
      m_qwPollMissUs(0),
      m_bWorkerWaits(false),
      m_dwTakenPkgs(0) {
  Connection::PollWidth(*this, cn::network::PollKind::kAfterWrite) = NETWORK_POLL_WINDOW_US / 2;
  Connection::PollWidth(*this, cn::network::PollKind::kAfterRead) = NETWORK_POLL_WINDOW_US / 2;
  // A game that cannot be rebuilt turns the wire trace on from outside.
  const char* trace = std::getenv("CN_TRACE");
  m_bTrace.store(trace && *trace && strcmp(trace, "0") != 0, std::memory_order_relaxed);
  memset(m_szGameKey, 0, sizeof m_szGameKey);
  // At most 259 characters are kept; the last one is always the terminator.
  memset(m_szServerAddr, 0, sizeof m_szServerAddr);
  if (addr) strncpy(m_szServerAddr, addr, sizeof m_szServerAddr - 1);
  m_wPort = static_cast<uint16_t>(port);
  m_hSocket = cn::platform::kInvalidSocket;
  // A missing copy of the settings would leave ProxyConnect without a record;
  // Initialize reports it as a buffer failure.
  m_pProxyCfg = new (std::nothrow) proxycfg;
  if (m_pProxyCfg) {
    if (proxy)
      memcpy(m_pProxyCfg, proxy, sizeof(proxycfg));
    else
      memset(m_pProxyCfg, 0, sizeof(proxycfg));  // type 0: direct
  }
}

CNetwork::CNetwork(const CNetwork& other)
    : m_pRecvNetMsg(other.m_pRecvNetMsg),
      m_pSendNetMsg(other.m_pSendNetMsg),
      m_pSendPkgPool(other.m_pSendPkgPool),
      m_pSharedRecvView(other.m_pSharedRecvView),
      m_pLock(other.m_pLock),
      m_RecvRing(0),
      m_pSendBuf(other.m_pSendBuf),
      m_nSendBufCap(other.m_nSendBufCap),
      m_nSendBufLen(other.m_nSendBufLen),
      m_pRecvBuf(other.m_pRecvBuf),
      m_nRecvBufCap(other.m_nRecvBufCap),
      m_nRecvBufLen(other.m_nRecvBufLen),
      m_eState(other.m_eState.load()),
      m_hThread(other.m_hThread),
      m_dwThreadID(other.m_dwThreadID),
      m_dwTick(other.m_dwTick.load()),
      m_dwConnDeadline(other.m_dwConnDeadline),
      m_nConnAttempts(other.m_nConnAttempts),
      m_eLastErr(other.m_eLastErr.load()),
      m_nLastNetErr(other.m_nLastNetErr.load()),
      m_bPing(other.m_bPing.load()),
      m_dwDelay(other.m_dwDelay),
      m_dwLastSendTick(other.m_dwLastSendTick),
      m_pProxyCfg(other.m_pProxyCfg),
      m_dReadBytes(other.m_dReadBytes.load()),
      m_dWriteBytes(other.m_dWriteBytes.load()),
      m_dwReadPkgs(other.m_dwReadPkgs.load()),
      m_dwWritePkgs(other.m_dwWritePkgs.load()),
      // The wake-up belongs to one worker; a copy waits without one rather
      // than share a handle that each destructor would release.
      m_hWake(nullptr),
      m_bSocketEnded(other.m_bSocketEnded),
      m_nRingWaitLen(other.m_nRingWaitLen.load()),
      m_dwRingFullLineTick(other.m_dwRingFullLineTick),
      m_dwRingFullCount(other.m_dwRingFullCount),
      m_bRingFullLogged(other.m_bRingFullLogged),
      m_dwLastRecvTick(other.m_dwLastRecvTick.load()),
      m_bRecvTickSet(other.m_bRecvTickSet.load()),
      m_dwPollWindowMaxUs(other.m_dwPollWindowMaxUs.load()),
      m_nPollKind(other.m_nPollKind),
      m_qwActivityUs(other.m_qwActivityUs),
      m_qwPollMissUs(other.m_qwPollMissUs),
      m_bWorkerWaits(false),
      m_dwTakenPkgs(other.m_dwTakenPkgs),
      m_bGameKey(other.m_bGameKey.load()),
      m_pDescription(other.m_pDescription),
      m_nDescriptionSize(other.m_nDescriptionSize),
      m_bTrace(other.m_bTrace.load()),
      m_bZeroKeyLogged(other.m_bZeroKeyLogged),
      m_bWriteFailed(other.m_bWriteFailed),
      m_bStreamBroken(other.m_bStreamBroken),
      m_bSendEnded(other.m_bSendEnded.load()),
      m_bDrained(other.m_bDrained.load()),
      // Like the ring's storage, the packages taken from it are shared.
      m_pRecvBatch(other.m_pRecvBatch) {
  m_dwPollUs[0] = other.m_dwPollUs[0];
  m_dwPollUs[1] = other.m_dwPollUs[1];
  memcpy(m_szGameKey, other.m_szGameKey, sizeof m_szGameKey);
  memcpy(m_szServerAddr, other.m_szServerAddr, sizeof m_szServerAddr);
  m_wPort = other.m_wPort;
  m_hSocket = other.m_hSocket;
  m_RecvRing = other.m_RecvRing;
  m_FreeSendQueue = other.m_FreeSendQueue;
  m_WaitSendQueue = other.m_WaitSendQueue;
}

CNetwork::~CNetwork() {
  // The worker, the socket, the byte buffers, the slot pool and the codecs
  // were released by Close; the queues and the ring free their own storage.
  // The copy may hold proxy credentials: not left behind in freed memory.
  if (m_pProxyCfg) cn::platform::WipeSecret(m_pProxyCfg, sizeof *m_pProxyCfg);
  delete m_pProxyCfg;
  m_pProxyCfg = nullptr;
  // Close has waited for the worker, the only thread that waits on it.
  cn::platform::WakeDestroy(static_cast<cn::platform::Wake>(m_hWake));
  m_hWake = nullptr;
  delete[] m_pDescription;
  m_pDescription = nullptr;
  cn::platform::SignalDestroy(static_cast<cn::platform::Signal>(m_hRecvReady.exchange(nullptr)));
}

bool CNetwork::Create(CNetwork** ppNet, char* const addr, int port, proxycfg* proxy) {
  if (!ppNet) return false;
  CNetwork* net = new (std::nothrow) CNetwork(addr, port, proxy);
  *ppNet = net;
  if (!net) return false;
  net->m_bSealLater = true;
  if (net->Init()) return true;
  *ppNet = nullptr;  // Init has destroyed it
  return false;
}

bool CNetwork::CreateWithDescription(CNetwork** ppNet, char* const addr, int port, proxycfg* proxy,
                                     const void* description, int size) {
  if (!ppNet) return false;
  *ppNet = nullptr;
  if (!description || size < 1) return false;
  CNetwork* net = new (std::nothrow) CNetwork(addr, port, proxy);
  if (!net) return false;
  net->m_bSealLater = true;
  // The copy is made before the worker starts: it reads it on its first step.
  net->m_pDescription = new (std::nothrow) char[size];
  if (!net->m_pDescription) {
    delete net;
    return false;
  }
  memcpy(net->m_pDescription, description, static_cast<size_t>(size));
  net->m_nDescriptionSize = size;
  *ppNet = net;
  if (net->Init()) return true;
  *ppNet = nullptr;  // Init has destroyed it
  return false;
}

void CNetwork::Destroy(CNetwork* pNet) {
  if (!pNet) return;
  pNet->Close();
  delete pNet;
}

bool CNetwork::Init() {
  uint32_t id = 0;
  cn::platform::ThreadHandle thread = cn::platform::ThreadStart(&CNetwork::ThreadEntry, this, &id);
  if (!thread) {
    delete this;
    return false;
  }
  m_hThread = thread;
  m_dwThreadID = id;
  return true;
}

void CNetwork::ThreadEntry(void* param) { ThreadFunc(param); }

unsigned long CNetwork::ThreadFunc(void* param) {
  CNetwork* net = static_cast<CNetwork*>(param);
  for (;;) {
    net->m_dwTick.store(cn::platform::TickCount(), std::memory_order_relaxed);
    net->Run();
    if (net->GetState() == NETWORK_STATE_CLOSED) return 0;
  }
}

void CNetwork::AdvanceState(_NETWORK_STATE from, _NETWORK_STATE to) {
  // Fails, leaving the state alone, when the game's thread stored a close
  // request during the step: the next step is then the closing step.
  if (m_eState.compare_exchange_strong(from, to) && to == NETWORK_STATE_FAILED) SetRecvReady();
}

void CNetwork::Run() {
  const _NETWORK_STATE state = GetState();
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  switch (state) {
    case NETWORK_STATE_NONE:
      AdvanceState(state, NETWORK_STATE_INIT);
      break;
    case NETWORK_STATE_FAILED:
      // Nothing to do until the game's thread asks for the close.
      Wait(0, -1);
      break;
    case NETWORK_STATE_INIT:
      if (!Initialize()) {
        AdvanceState(state, NETWORK_STATE_FAILED);
        break;
      }
      m_dwConnDeadline = tick;
      AdvanceState(state, NETWORK_STATE_CONNECTING);
      break;
    case NETWORK_STATE_CONNECTING:
      if (!IsOnConnTimeOut()) {
        // Until the deadline has passed, or a close request. The deadline
        // lies at most a second ahead; the bound keeps the wait short (and
        // its microseconds within a 32-bit long) whatever it holds.
        Wait(0, (long(std::min<uint32_t>(m_dwConnDeadline - tick, 1000)) + 1) * 1000);
        break;
      }
      // One attempt per connection: the step after the deadline of a failed
      // attempt fails the connection instead of trying again.
      if (m_nConnAttempts++ > 0) {
        Connection::RecordError(*this, NETWORK_ERR_CONNECT_FAILED);
        AdvanceState(state, NETWORK_STATE_FAILED);
        break;
      }
      if (Connect()) {
        m_dwLastRecvTick.store(tick, std::memory_order_relaxed);
        m_bRecvTickSet.store(true, std::memory_order_release);
        AdvanceState(state, NETWORK_STATE_CONNECTED);
      } else if (GetLastErr() != NETWORK_ERR_CONNECT_FAILED) {
        // The server or the proxy has answered (a refusal, a handshake that
        // failed) or its time-out has run out: with no second attempt to
        // come, the failure is the game's to see now.
        Connection::RecordError(*this, NETWORK_ERR_CONNECT_FAILED);
        AdvanceState(state, NETWORK_STATE_FAILED);
      } else {
        SetConnTimeOut(1000);
      }
      break;
    case NETWORK_STATE_CONNECTED:
      if (!TransferStep()) AdvanceState(state, NETWORK_STATE_FAILED);
      break;
    case NETWORK_STATE_CLOSING:
      // A SendMsg still writing (its close request came from inside it)
      // finishes with the buffers and the socket before they go.
      while (!TakeSendSide()) {
      }
      // So does a RecvMsg reading the socket itself.
      Connection::HoldRecvSide(*this);
      ReleaseAll();
      m_eState.store(NETWORK_STATE_CLOSED);
      break;
    default:
      break;
  }
}

void CNetwork::SetState(_NETWORK_STATE state) { m_eState.store(state); }
_NETWORK_STATE CNetwork::GetState() { return m_eState.load(); }
_NETWORK_ERROR CNetwork::GetLastErr() { return m_eLastErr.load(std::memory_order_relaxed); }
int CNetwork::GetLastNetErr() { return m_nLastNetErr.load(std::memory_order_relaxed); }
void CNetwork::SetGameKey(char* const key) {
  if (key) memcpy(m_szGameKey, key, sizeof m_szGameKey);
}
char* CNetwork::GetGameKey() { return m_szGameKey; }
unsigned long CNetwork::GetDelay() { return m_dwDelay; }
void CNetwork::SetPing(bool on) {
  m_bPing.store(on, std::memory_order_relaxed);
  // A worker waiting without a keep-alive deadline takes one up now.
  cn::platform::WakeRaise(static_cast<cn::platform::Wake>(m_hWake));
}
double CNetwork::GetReadBytes() { return m_dReadBytes.load(std::memory_order_relaxed); }
double CNetwork::GetWriteBytes() { return m_dWriteBytes.load(std::memory_order_relaxed); }
unsigned long CNetwork::GetReadPkgs() { return m_dwReadPkgs.load(std::memory_order_relaxed); }
unsigned long CNetwork::GetWritePkgs() { return m_dwWritePkgs.load(std::memory_order_relaxed); }
unsigned long CNetwork::GetRecvIdleMs() {
  if (!m_bRecvTickSet.load(std::memory_order_acquire)) return 0;
  return uint32_t(cn::platform::TickCount() - m_dwLastRecvTick.load(std::memory_order_relaxed));
}
void CNetwork::SetPollWindow(unsigned long maxUs) {
  m_dwPollWindowMaxUs.store(maxUs > 100000 ? 100000u : uint32_t(maxUs), std::memory_order_relaxed);
}
unsigned long CNetwork::GetPollWindow() { return m_dwPollWindowMaxUs.load(std::memory_order_relaxed); }
void CNetwork::SetTrace(bool on) { m_bTrace.store(on, std::memory_order_relaxed); }
bool CNetwork::GetTrace() { return m_bTrace.load(std::memory_order_relaxed); }
