// The worker's first step: buffers, send slots, the lock and the two codecs.
#include <cstdio>
#include <new>
#include <string>

#include "cn/network.h"
#include "codec/net_msg.h"
#include "codec/protocol_facts.h"
#include "kernel.h"
#include "network/connection.h"
#include "network/recv_batch.h"
#include "network/send_seal.h"
#include "platform/platform.h"

using cn::network::Connection;

namespace {

const char kDescriptionPath[] = "protocol/ov_cproto.bin";
const int kVersionCutOff = 16;
const int kRecvLibrary = cn::codec::kServerLibrary;
const int kSendLibrary = cn::codec::kClientLibrary;

// Loading a description builds the process-wide kernel file system, so two
// connections starting at once must not load at the same moment.
cn::platform::CriticalSection& LoadLock() {
  static cn::platform::CriticalSection lock;
  return lock;
}

// Says why the description did not load: where it was looked for, or what
// was wrong with the file found. The package list's own trouble (missing,
// naming a missing or damaged package) was logged as the file system was built.
void LogDescriptionFailure(const CNetMsg* recv, const CNetMsg* send) {
  if (!recv || !send) {
    WriteLog("protocol description %s: no memory for the codecs", kDescriptionPath);
    return;
  }
  cn::platform::ScopedLock hold(LoadLock());
  CFileSystem fs;
  const std::string key = NormalizePath(kDescriptionPath);
  auto packaged = fs.Index().find(key);
  const char* from = "the disk";
  char where[300];
  if (packaged != fs.Index().end()) {
    for (const SPackageRec& rec : fs.Packages())
      if (rec.pPackage == packaged->second.pPackage) {
        snprintf(where, sizeof where, "package %s", rec.szPath);
        from = where;
      }
  } else if (!cn::platform::PathExists(kDescriptionPath)) {
    WriteLog("protocol description %s not found: in no package of data\\package.cfg (%u opened) and not on disk",
             kDescriptionPath, static_cast<unsigned>(fs.Packages().size()));
    return;
  }
  // Found: the file itself was refused.
  const bool recvReady = recv->GetLibrary() && recv->GetIndexSize() > 0;
  const int lib = recvReady ? kSendLibrary : kRecvLibrary;
  if (!recv->GetDescription())
    WriteLog("protocol description %s from %s is damaged or not a description file (wrong size, magic or version)",
             kDescriptionPath, from);
  else
    WriteLog("protocol description %s from %s: library %d is missing or damaged", kDescriptionPath, from, lib);
}

// The same for a description the program handed to the connection.
void LogGivenDescriptionFailure(const CNetMsg* recv, const CNetMsg* send, int size) {
  if (!recv || !send) {
    WriteLog("protocol description given to the connection: no memory for the codecs");
    return;
  }
  const bool recvReady = recv->GetLibrary() && recv->GetIndexSize() > 0;
  if (!recv->GetDescription())
    WriteLog(
        "protocol description given to the connection (%d bytes) is damaged or not a description (wrong size, "
        "magic or version)",
        size);
  else
    WriteLog("protocol description given to the connection (%d bytes): library %d is missing or damaged", size,
             recvReady ? kSendLibrary : kRecvLibrary);
}

}  // namespace

bool CNetwork::Initialize() {
  if (!AllocateBuf()) {
    Connection::RecordError(*this, NETWORK_ERR_INIT_BUFFER_FAILED);
    WriteLog("NETWORK_ERR_INIT_BUFFER_FAILED");
    return false;
  }
  if (!CreateNewNetMsg()) {
    Connection::RecordError(*this, NETWORK_ERR_INIT_NEW_NET_MSG_FAILED);
    WriteLog("NETWORK_ERR_INIT_NEW_NET_MSG_FAILED");
    if (m_pDescription)
      LogGivenDescriptionFailure(m_pRecvNetMsg, m_pSendNetMsg, m_nDescriptionSize);
    else
      LogDescriptionFailure(m_pRecvNetMsg, m_pSendNetMsg);
    return false;
  }
  return true;
}

bool CNetwork::AllocateBuf() {
  // The ring and the settings copy come from the constructor, which cannot
  // report; a failed allocation there is reported here.
  if (m_RecvRing.GetFreeSize() < NETWORK_RECV_RING_SIZE || !m_pProxyCfg) return false;
  m_pSendBuf = new (std::nothrow) uint8_t[m_nSendBufCap];
  m_nSendBufLen = 0;
  if (!m_pSendBuf) return false;
  m_pRecvBuf = new (std::nothrow) uint8_t[m_nRecvBufCap];
  m_nRecvBufLen = 0;
  if (!m_pRecvBuf) return false;
  m_pSendPkgPool = new (std::nothrow) uint8_t[NETWORK_SEND_SLOTS * sizeof(tagCSCltPkg)];
  if (!m_pSendPkgPool) return false;
  if (!m_FreeSendQueue.Initialize(NETWORK_SEND_SLOTS)) return false;
  if (!m_WaitSendQueue.Initialize(NETWORK_SEND_SLOTS)) return false;
  for (int k = 0; k < NETWORK_SEND_SLOTS; ++k) m_FreeSendQueue.Push(m_pSendPkgPool + k * sizeof(tagCSCltPkg));
  if (m_bSealLater) {
    m_pSendSeals = new (std::nothrow) cn::network::SendSeal[NETWORK_SEND_SLOTS];
    if (!m_pSendSeals) return false;
  }
  m_pLock = new (std::nothrow) cn::platform::CriticalSection;
  return m_pLock != nullptr;
}

void CNetwork::FreeBuf() {
  delete[] m_pSendBuf;
  m_pSendBuf = nullptr;
  m_nSendBufLen = 0;
  delete[] m_pRecvBuf;
  m_pRecvBuf = nullptr;
  m_nRecvBufLen = 0;
  delete[] m_pSendPkgPool;
  m_pSendPkgPool = nullptr;
  m_FreeSendQueue.Destroy();
  m_WaitSendQueue.Destroy();
  delete m_pLock;
  m_pLock = nullptr;
  delete m_pRecvBatch;
  m_pRecvBatch = nullptr;
  delete[] m_pSendSeals;
  m_pSendSeals = nullptr;
}

bool CNetwork::CreateNewNetMsg() {
  m_pRecvNetMsg = new (std::nothrow) CNetMsg;
  m_pSendNetMsg = new (std::nothrow) CNetMsg;
  if (!m_pRecvNetMsg || !m_pSendNetMsg) return false;
  if (m_pDescription) {
    // The connection's own copy: no file system, so no lock either. Each
    // codec keeps a copy of its own, so this one goes once both loaded.
    if (!m_pRecvNetMsg->InitFromMemory(m_pDescription, m_nDescriptionSize, kVersionCutOff, kRecvLibrary) ||
        !m_pSendNetMsg->InitFromMemory(m_pDescription, m_nDescriptionSize, kVersionCutOff, kSendLibrary))
      return false;
    delete[] m_pDescription;
    m_pDescription = nullptr;
    return true;
  }
  cn::platform::ScopedLock hold(LoadLock());
  if (!m_pRecvNetMsg->Init(kDescriptionPath, kVersionCutOff, kRecvLibrary)) return false;
  return m_pSendNetMsg->Init(kDescriptionPath, kVersionCutOff, kSendLibrary);
}

void CNetwork::DeleteNewNetMsg() {
  if (m_pRecvNetMsg) {
    m_pRecvNetMsg->Release();
    delete m_pRecvNetMsg;
    m_pRecvNetMsg = nullptr;
  }
  if (m_pSendNetMsg) {
    m_pSendNetMsg->Release();
    delete m_pSendNetMsg;
    m_pSendNetMsg = nullptr;
  }
}
