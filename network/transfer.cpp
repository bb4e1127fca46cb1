// The transfer step of the connected state: ping, queue to bytes, write, read,
// split. Worker thread only; nothing here allocates.
#include <cstring>

#include "cn/network.h"
#include "kernel.h"
#include "network/framing.h"
#include "platform/platform.h"

namespace {
const uint32_t kPingInterval = 8000;  // ms of quiet before a keep-alive
const long kWaitUs = 1000;            // each readiness wait
// A full ring is logged at most once in this many ms.
const uint32_t kRingFullLogInterval = 1000;
}  // namespace

bool CNetwork::TransferStep() {
  if (m_bSocketEnded) return DrainAfterSocketEnd();
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  if (m_bPing.load(std::memory_order_relaxed) && uint32_t(tick - m_dwLastSendTick) > kPingInterval)
    PingSvr();
  if (!WriteToSendBuf()) return false;
  // A socket that fails or ends (the error is recorded and logged where it
  // happened) ends the connection only after the packages that arrived whole
  // before went to the ring: a server's last words are not lost.
  int w = CanWrite();
  if (w < 0 || (w > 0 && WriteToSvr() < 0)) return DrainAfterSocketEnd(true);
  int r = CanRead();
  if (r < 0) return DrainAfterSocketEnd(true);
  int n = 0;
  if (r > 0) {
    n = ReadFromSvr();
    if (n < 0) return DrainAfterSocketEnd(true);
  }
  if (!ReadFromRecvBuf()) return false;
  // Ready both ways but nothing read (the receive buffer is full): neither
  // wait passed time, so pause instead of spinning.
  if (w > 0 && r > 0 && n == 0) platform::SleepMs(1);
  return true;
}

bool CNetwork::DrainAfterSocketEnd(bool now) {
  if (now) m_bSocketEnded = true;
  if (!ReadFromRecvBuf()) return false;
  if (m_nRingWaitLen.load(std::memory_order_relaxed) == 0) return false;
  platform::SleepMs(1);
  return true;
}

void CNetwork::NoteRingFull() {
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  ++m_dwRingFullCount;
  if (m_bRingFullLogged && uint32_t(tick - m_dwRingFullLineTick) < kRingFullLogInterval) return;
  if (m_dwRingFullCount <= 1)
    WriteLog("receive message buffer is not enough!\n");
  else
    WriteLog("receive message buffer is not enough! %lu times since the last line\n",
             static_cast<unsigned long>(m_dwRingFullCount));
  m_bRingFullLogged = true;
  m_dwRingFullLineTick = tick;
  m_dwRingFullCount = 0;
}

void CNetwork::PingSvr() {
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  struct {
    tagCSPkgHead head;
    uint32_t zero;
    uint32_t tick;
  } ping;
  static_assert(sizeof ping == 24, "ping package is 24 bytes");
  framing::FillHead(&ping.head, CS_MSG_PING, 8);
  ping.zero = 0;
  ping.tick = platform::HostToNet32(tick);
  // Skipped when the buffer is too full; the last send tick stays, so the
  // next step tries again.
  if (framing::AppendPackage(m_pSendBuf, m_nSendBufCap, &m_nSendBufLen, &ping.head))
    m_dwLastSendTick = tick;
}

bool CNetwork::WriteToSendBuf() {
  while (!m_WaitSendQueue.IsEmpty()) {
    tagCSCltPkg* slot = reinterpret_cast<tagCSCltPkg*>(m_WaitSendQueue.Front());
    _NETWORK_ERROR err = framing::CheckOutgoingHead(&slot->stHead);
    if (err != NETWORK_ERR_NONE) {
      RecordError(err);
      WriteLog(err == NETWORK_ERR_BAD_HEAD_LEN ? "NETWORK_ERR_BAD_HEAD_LEN" : "NETWORK_ERR_BAD_BODY_LEN");
      return false;
    }
    // A package that does not fit waits, and so do all behind it, in order.
    if (!framing::AppendPackage(m_pSendBuf, m_nSendBufCap, &m_nSendBufLen, &slot->stHead))
      return true;
    m_WaitSendQueue.Pop();
    FreeSendMsgBuf(slot);
  }
  return true;
}

int CNetwork::CanWrite() {
  int r = platform::SocketWaitWritable(m_hSocket, kWaitUs);
  if (r < 0) {
    int code = platform::SocketLastError();
    RecordError(NETWORK_ERR_NET_DOWN);
    RecordNetError(code);
    // The socket library's code is the system's own error number here.
    WriteLog("NETWORK_ERR_NET_DOWN, can write, socket select err,neterr=%d, winerr=%d", code, code);
    return -1;
  }
  return r;
}

int CNetwork::WriteToSvr() {
  if (m_nSendBufLen <= 0) return 0;
  int n = platform::SocketSend(m_hSocket, m_pSendBuf, m_nSendBufLen);
  if (n < 0) {
    int code = platform::SocketLastError();
    // The socket is non-blocking: "would block" after a ready wait only
    // means the room went to nothing; the bytes wait for the next step.
    if (platform::SocketErrorIsWouldBlock(code)) return 0;
    RecordError(NETWORK_ERR_NET_DOWN);
    RecordNetError(code);
    WriteLog("NETWORK_ERR_NET_DOWN, sendlen = 0, lasterr=%d, winerr=%d", code, code);
    return -1;
  }
  m_nSendBufLen -= n;
  if (m_nSendBufLen > 0) memmove(m_pSendBuf, m_pSendBuf + n, m_nSendBufLen);
  m_dWriteBytes.store(m_dWriteBytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  m_dwLastSendTick = m_dwTick.load(std::memory_order_relaxed);
  return n;
}

int CNetwork::CanRead() {
  // The wait ends early, with 0 as at its time-out, when the game's thread
  // has queued a message or asked for a close: the step ends and the next one
  // writes the message (or closes) at once instead of a millisecond later.
  int r = platform::SocketWaitReadableOrWake(m_hSocket, m_hWake, kWaitUs);
  if (r < 0) {
    int code = platform::SocketLastError();
    RecordError(NETWORK_ERR_NET_DOWN);
    RecordNetError(code);
    WriteLog("NETWORK_ERR_NET_DOWN, can read, socket select err,neterr=%d,winerr=%d", code, code);
    return -1;
  }
  return r;
}

int CNetwork::ReadFromSvr() {
  if (m_nRecvBufLen >= m_nRecvBufCap) return 0;
  int n = platform::SocketRecv(m_hSocket, m_pRecvBuf + m_nRecvBufLen, m_nRecvBufCap - m_nRecvBufLen);
  if (n == 0) {
    RecordError(NETWORK_ERR_NET_DOWN);
    WriteLog("NETWORK_ERR_NET_DOWN, recv len = 0");
    return -1;
  }
  if (n < 0) {
    int code = platform::SocketLastError();
    if (platform::SocketErrorIsWouldBlock(code)) return 0;
    RecordError(NETWORK_ERR_NET_DOWN);
    RecordNetError(code);
    WriteLog("NETWORK_ERR_NET_DOWN, recv len = 0, neterr=%d, winerr=%d", code, code);
    return -1;
  }
  m_nRecvBufLen += n;
  m_dwLastRecvTick.store(m_dwTick.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_dReadBytes.store(m_dReadBytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  return n;
}

bool CNetwork::ReadFromRecvBuf() {
  // Counted as each package enters the ring, under the ring's lock: the game
  // that has received a package finds it counted.
  framing::SplitResult r = framing::SplitIncoming(m_pRecvBuf, &m_nRecvBufLen, &m_RecvRing, m_pLock,
                                                  &m_dwReadPkgs, false);
  if (r.error != NETWORK_ERR_NONE) {
    RecordError(r.error);
    return false;
  }
  m_nRingWaitLen.store(r.ringFull ? r.needed : 0, std::memory_order_relaxed);
  if (r.ringFull) NoteRingFull();
  return true;
}
