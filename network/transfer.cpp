// The transfer step of the connected state: ping, queue to bytes, write, read,
// split. Worker thread only; nothing here allocates.
#include <algorithm>
#include <cstring>

#include "cn/network.h"
#include "kernel.h"
#include "kernel/log_limit.h"
#include "network/connection.h"
#include "network/framing.h"
#include "platform/platform.h"

using cn::network::Connection;
using cn::network::NetDownAt;
using cn::network::PollKind;

namespace {
const uint32_t kPingInterval = 8000;  // ms of quiet before a keep-alive
const long kWaitUs = 1000;            // each readiness wait
// The narrowest polling window, in µs.
const uint32_t kMinPollUs = 4;
// A full ring is met at every step while it stays full: its line is limited
// to one a second with its count.
cn::kernel::LogLimit g_ringFullLog;
// A window closes once the game has not called SendMsg or RecvMsg for this
// many µs: a game that is not looking all the time (a frame loop over many
// connections, a game asleep between looks) gains nothing from a worker that
// spins, and a thousand connections must not spin at once.
const uint64_t kGameLookUs = 5;
// Two looks of one window this far apart mean that the spinning worker lost
// its core to another thread: every core is busy, and spinning would only
// make the next reply wait for a time slice. The worker then does not spin
// for kNoSpinUs and sleeps in its wait, where a wake-up gets the core back
// first.
const uint64_t kLostCoreUs = 50;
const uint64_t kNoSpinUs = 200000;
}  // namespace

bool CNetwork::TakeSendSide() { return !m_bSendBusy.exchange(true, std::memory_order_acquire); }

void CNetwork::LeaveSendSide() { m_bSendBusy.store(false, std::memory_order_release); }

bool CNetwork::WriteFromGame() {
  // While the worker waits (it then holds neither side), or while RecvMsg
  // reads the socket itself and the worker does not hold the send side: the
  // bytes leave on the game's own system call instead of after a wake-up.
  if (!TakeSendSide()) return false;
  // The same order as the worker's step: a keep-alive that is due, then the
  // queue. A failed write is recorded and logged here as there; the worker,
  // woken, then ends the connection as after its own (once what arrived
  // whole went to the ring).
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  if (m_bSendEnded.load(std::memory_order_acquire)) {
    LeaveSendSide();
    return false;
  }
  if (m_bPing.load(std::memory_order_relaxed) && uint32_t(tick - m_dwLastSendTick) > kPingInterval) PingSvr();
  bool done = WriteToSendBuf();
  if (done && m_nSendBufLen > 0 && WriteToSvr() < 0) {
    // As after the worker's own failed write: nothing more is written,
    // reading goes on to the end of the stream.
    m_bSendEnded.store(true, std::memory_order_release);
    m_bGameWriteFailed.store(true, std::memory_order_release);
    done = false;
  }
  done = done && m_nSendBufLen == 0 && m_WaitSendQueue.IsEmpty();
  LeaveSendSide();
  return done;
}

bool CNetwork::TransferStep() {
  if (m_bSocketEnded) return DrainAfterSocketEnd();
  // SendMsg's own write failed: the same as a failed write of this thread.
  if (m_bGameWriteFailed.load(std::memory_order_acquire)) m_bWriteFailed = true;
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  // The send side (the queue's bytes, the send buffer, the last send tick)
  // is shared with SendMsg, which writes itself while this thread waits.
  // While SendMsg holds it (its thread may have lost its core in the middle
  // of its write) this step leaves it alone rather than wait: SendMsg wakes
  // this thread for whatever it could not write.
  const bool sendSide = !m_bWriteFailed && TakeSendSide();
  if (sendSide) {
    if (m_bPing.load(std::memory_order_relaxed) && uint32_t(tick - m_dwLastSendTick) > kPingInterval) PingSvr();
    if (!WriteToSendBuf()) {
      LeaveSendSide();
      return DrainAfterSocketEnd(true);
    }
  }
  // The socket is non-blocking: a write or read that finds nothing to do
  // returns 0 at once, so the step tries both and waits only when neither
  // moved a byte. A socket that fails or ends (the error is recorded and
  // logged where it happened) ends the connection only after the packages
  // that arrived whole before went to the ring and the game took them: a
  // server's last words are not lost.
  int wrote = 0, read = 0;
  if (sendSide) {
    if (m_nSendBufLen > 0) {
      wrote = WriteToSvr();
      if (wrote < 0) {
        // A server that closed or reset the connection may have sent its
        // last packages first: the system keeps them readable, so reading
        // goes on to the end of the stream, and the failure stays the
        // write's. Nothing more is written.
        m_bWriteFailed = true;
        m_bSendEnded.store(true, std::memory_order_release);
        wrote = 0;
      }
    }
    LeaveSendSide();
  }
  // RecvMsg's own read failed: the same as a failed read of this thread,
  // after what came whole before went to the ring.
  if (m_nGameReadEnd.load(std::memory_order_acquire) == cn::network::kGameReadFailed) {
    Connection::HoldRecvSide(*this);
    Connection::ReadDone(*this, -1, m_nGameReadCode.load(std::memory_order_relaxed));
    return DrainAfterSocketEnd(true);
  }
  // The receive side: this thread's, unless RecvMsg reads the socket itself
  // (the game polls it often) or holds it right now; the socket is then left
  // to RecvMsg, and this thread's wait is not for its data.
  const bool recvSide = !Connection::GameReads(*this, uint32_t(cn::platform::MonotonicUs())) &&
                        Connection::TakeRecvSide(*this);
  m_bWaitReadable = false;
  m_bReadLeftToGame = !recvSide;
  int room = 0;
  if (recvSide) {
    room = m_nRecvBufCap - m_nRecvBufLen;
    if (room > 0) {
      read = ReadFromSvr();
      if (read < 0) {
        m_bRecvSideHeld = true;
        return DrainAfterSocketEnd(true);
      }
    }
    if (!ReadFromRecvBuf()) {
      // A bad head: the packages before it are in the ring, nothing after it
      // can be split.
      m_bStreamBroken = true;
      m_bRecvSideHeld = true;
      return DrainAfterSocketEnd(true);
    }
    // A full receive byte buffer (the ring is full too) reads nothing: the
    // wake-up of RecvMsg says when there is room again.
    m_bWaitReadable = m_nRecvBufLen < m_nRecvBufCap;
    Connection::LeaveRecvSide(*this);
  }
  if (wrote > 0 || read > 0) {
    NoteActivity(static_cast<int>(read > 0 ? PollKind::kAfterRead : PollKind::kAfterWrite));
    // Look again at once after a write (more may be queued) or a read that
    // filled the room (more may be waiting). A shorter read took all that
    // the socket held: the wait, which ends at once if more came meanwhile,
    // looks next, and a message costs no second read that finds nothing.
    if (wrote > 0 || read == room) return true;
  }
  if (PollWindowOpen()) return true;
  return WaitForWork() || DrainAfterSocketEnd(true);
}

void CNetwork::NoteActivity(int kind) {
  const uint64_t now = cn::platform::MonotonicUs();
  // Work that came while a window was open: the window paid off and may
  // grow a little, up to its bound.
  const PollKind last = Connection::LastActivity(*this);
  if (last != PollKind::kNone && now - m_qwActivityUs <= Connection::PollWidth(*this, last)) {
    uint32_t& w = Connection::PollWidth(*this, last);
    w = std::min(w + w / 8 + 1, m_dwPollWindowMaxUs.load(std::memory_order_relaxed));
  }
  Connection::SetLastActivity(*this, static_cast<PollKind>(kind));
  m_qwActivityUs = now;
  m_qwLastLookUs = now;
  m_qwLastGameLookUs = now;
  m_dwLooksAtActivity = m_dwGameLooks.load(std::memory_order_relaxed);
}

bool CNetwork::PollWindowOpen() {
  const uint32_t bound = m_dwPollWindowMaxUs.load(std::memory_order_relaxed);
  const PollKind last = Connection::LastActivity(*this);
  if (bound == 0 || last == PollKind::kNone) return false;
  uint32_t& w = Connection::PollWidth(*this, last);
  if (w > bound) w = bound;
  const uint64_t now = cn::platform::MonotonicUs();
  // RecvMsg reads the socket itself: the reply is its to take, and a message
  // that follows one it took is written by SendMsg. Nothing to spin for.
  if (Connection::GameReads(*this, uint32_t(now))) return false;
  const uint64_t sinceLook = now - m_qwLastLookUs;
  m_qwLastLookUs = now;
  // The rules of the window, each measured with every core busy (one
  // spinning thread per core) and with a thousand connections in one
  // process: spin only while the game itself looks, and not at all for a
  // while after a spin lost its core.
  if (sinceLook > kLostCoreUs) m_qwNoSpinUntilUs = now + kNoSpinUs;
  const uint32_t looks = m_dwGameLooks.load(std::memory_order_relaxed);
  if (looks != m_dwLooksAtActivity) {
    m_dwLooksAtActivity = looks;
    m_qwLastGameLookUs = now;
  }
  const bool gameLooks = now - m_qwLastGameLookUs < kGameLookUs;
  // No yield while polling: on a busy machine it hands the core to any
  // other program's thread for a whole time slice (a burst of messages then
  // took three times as long), and the window is short anyway.
  if (now - m_qwActivityUs < w && gameLooks && now >= m_qwNoSpinUntilUs) return true;
  m_qwPollMissUs = now;
  return false;
}

void CNetwork::AdaptPollWindow(int got) {
  const PollKind last = Connection::LastActivity(*this);
  if (last != PollKind::kNone && m_qwPollMissUs != 0) {
    // The window ran out with nothing. A reply that came soon after a write
    // (within the bound) would have been caught by a wider one; work that
    // came late, or none, says that polling only burns time here: narrow
    // it. After a read the work awaited is the game's next message: one
    // that came just after the window may only have waited for the core
    // this thread held, so that window never widens on it.
    const uint32_t bound = m_dwPollWindowMaxUs.load(std::memory_order_relaxed);
    uint32_t& w = Connection::PollWidth(*this, last);
    const uint64_t late = cn::platform::MonotonicUs() - m_qwPollMissUs;
    if (last == PollKind::kAfterWrite && got > 0 && late <= bound)
      w = std::min(std::max(w * 2, kMinPollUs), bound);
    else
      w = std::max(w / 2, kMinPollUs);
  }
  Connection::SetLastActivity(*this, PollKind::kNone);
  m_qwPollMissUs = 0;
}

bool CNetwork::WaitForWork() {
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  int want = 0;
  if (m_bWaitReadable) want |= cn::platform::kWaitReadable;
  long timeoutUs = -1;
  // After a failed write nothing is written: only the reading is waited for.
  if (!m_bWriteFailed && TakeSendSide()) {
    if (m_nSendBufLen > 0) want |= cn::platform::kWaitWritable;
    if (m_bPing.load(std::memory_order_relaxed)) {
      // Until the next keep-alive is due. One that is due already could
      // not be buffered, and the writable wait ends when it can.
      const uint32_t quiet = tick - m_dwLastSendTick;
      if (quiet <= kPingInterval) timeoutUs = long(kPingInterval + 1 - quiet) * 1000;
    }
    // A SendMsg from here on writes itself (and wakes this thread when
    // bytes are left over).
    LeaveSendSide();
  } else if (!m_bWriteFailed && m_bPing.load(std::memory_order_relaxed)) {
    // SendMsg is writing (and wakes this thread for what it leaves); the
    // keep-alive's deadline is looked at again soon.
    timeoutUs = kWaitUs;
  }
  // SendMsg raises the wake-up only while this flag is set; a slot it
  // queued before seeing the flag is found by the look that follows.
  // While RecvMsg reads the socket itself, this thread looks again once its
  // reading has stopped (a game that stopped looking often, or one that now
  // waits on the readiness handle, gets the reading back from this thread).
  if (m_bReadLeftToGame && (timeoutUs < 0 || timeoutUs > long(cn::network::kGameReadLeaseUs)))
    timeoutUs = cn::network::kGameReadLeaseUs;
  m_bWorkerLeftReading.store(m_bReadLeftToGame, std::memory_order_relaxed);
  m_bWorkerWaits.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  int got = cn::platform::kWaitWoken;
  if (m_bWriteFailed || m_WaitSendQueue.IsEmpty()) got = Wait(want, timeoutUs);
  m_bWorkerWaits.store(false, std::memory_order_relaxed);
  m_bWorkerLeftReading.store(false, std::memory_order_relaxed);
  if (got < 0) return false;
  AdaptPollWindow(got);
  return true;
}

int CNetwork::Wait(int want, long timeoutUs) {
  // Without a wake-up nothing ends a wait early: slices keep a close
  // request noticed within a millisecond.
  if (!m_hWake && (timeoutUs < 0 || timeoutUs > kWaitUs)) timeoutUs = kWaitUs;
  int got = cn::platform::WaitSocketOrWake(m_hSocket, want, static_cast<cn::platform::Wake>(m_hWake), timeoutUs);
  if (got >= 0) return got;
  return Connection::NetDown(*this, (want & cn::platform::kWaitReadable) ? NetDownAt::kWaitRead : NetDownAt::kWaitWrite,
                             cn::platform::SocketLastError());
}

bool CNetwork::DrainAfterSocketEnd(bool now) {
  if (now) {
    m_bSocketEnded = true;
    m_bSendEnded.store(true, std::memory_order_release);
  }
  // RecvMsg reads no more from here on; what it read is in the receive byte
  // buffer or the ring, in order.
  Connection::HoldRecvSide(*this);
  if (!m_bStreamBroken) {
    if (!ReadFromRecvBuf()) {
      m_bStreamBroken = true;
    } else if (m_nRecvBufLen >= CS_PKG_HEAD_LEN &&
               m_nRecvBufLen >= CS_PKG_HEAD_LEN + cn::platform::LoadBe16(m_pRecvBuf + 2)) {
      // Whole packages wait for room: the game's RecvMsg raises the wake-up.
      Wait(0, -1);
      return true;
    }
  }
  // Everything whole is in the ring. The state stays connected until the
  // game has taken it all (RecvMsg moves it when it takes the last), so a
  // game that destroys a failed connection loses nothing deliverable.
  m_bDrained.store(true, std::memory_order_release);
  m_pLock->Enter();
  const bool empty = m_RecvRing.GetFreeSize() >= NETWORK_RECV_RING_SIZE;
  m_pLock->Leave();
  if (empty) return false;
  Wait(0, -1);
  return true;
}

int Connection::NetDown(CNetwork& net, NetDownAt at, int code) {
  RecordError(net, NETWORK_ERR_NET_DOWN);
  // The end of the stream has no socket error to keep. Elsewhere the socket
  // library's code is the system's own error number: both numbers of a line
  // are the same.
  if (at != NetDownAt::kRecvEnd) RecordNetError(net, code);
  switch (at) {
    case NetDownAt::kWaitRead:
      WriteLog("NETWORK_ERR_NET_DOWN, can read, socket select err,neterr=%d,winerr=%d", code, code);
      break;
    case NetDownAt::kWaitWrite:
      WriteLog("NETWORK_ERR_NET_DOWN, can write, socket select err,neterr=%d, winerr=%d", code, code);
      break;
    case NetDownAt::kSend:
      WriteLog("NETWORK_ERR_NET_DOWN, sendlen = 0, lasterr=%d, winerr=%d", code, code);
      break;
    case NetDownAt::kRecv:
      WriteLog("NETWORK_ERR_NET_DOWN, recv len = 0, neterr=%d, winerr=%d", code, code);
      break;
    case NetDownAt::kRecvEnd:
      WriteLog("NETWORK_ERR_NET_DOWN, recv len = 0");
      break;
  }
  return -1;
}

void CNetwork::NoteRingFull() {
  cn::kernel::WriteLogLimited(&g_ringFullLog, "receive message buffer is not enough!\n");
}

void CNetwork::PingSvr() {
  const uint32_t tick = m_dwTick.load(std::memory_order_relaxed);
  struct {
    tagCSPkgHead head;
    uint32_t zero;
    uint32_t tick;
  } ping;
  static_assert(sizeof ping == 24, "ping package is 24 bytes");
  cn::network::FillHead(&ping.head, CS_MSG_PING, 8);
  ping.zero = 0;
  ping.tick = cn::platform::HostToNet32(tick);
  // Skipped when the buffer is too full; the last send tick stays, so the
  // next step tries again.
  if (cn::network::AppendPackage(m_pSendBuf, m_nSendBufCap, &m_nSendBufLen, &ping.head)) {
    m_dwLastSendTick = tick;
    if (m_bTrace.load(std::memory_order_relaxed)) TracePackage(true, CS_MSG_PING, -1, 8, false);
  }
}

bool CNetwork::WriteToSendBuf() {
  // Slots to seal are sealed in the buffer several at once, before the
  // buffer is written and before their slots go back.
  cn::network::SealRun run;
  while (!m_WaitSendQueue.IsEmpty()) {
    tagCSCltPkg* slot = reinterpret_cast<tagCSCltPkg*>(m_WaitSendQueue.Front());
    _NETWORK_ERROR err = cn::network::CheckOutgoingHead(&slot->stHead);
    if (err != NETWORK_ERR_NONE) {
      Connection::SealRunNow(*this, run);
      Connection::RecordError(*this, err);
      WriteLog(err == NETWORK_ERR_BAD_HEAD_LEN ? "NETWORK_ERR_BAD_HEAD_LEN" : "NETWORK_ERR_BAD_BODY_LEN");
      return false;
    }
    // A package that does not fit waits, and so do all behind it, in order.
    if (!Connection::MoveToSendBuf(*this, slot, run)) break;
  }
  Connection::SealRunNow(*this, run);
  return true;
}

// The two 1 ms readiness probes of the interface. The worker's own step no
// longer calls them (it tries the non-blocking socket and then blocks in
// WaitForWork); they stay for derived connections and keep their results.
int CNetwork::CanWrite() {
  int r = cn::platform::SocketWaitWritable(m_hSocket, kWaitUs);
  if (r < 0) return Connection::NetDown(*this, NetDownAt::kWaitWrite, cn::platform::SocketLastError());
  return r;
}

int CNetwork::WriteToSvr() {
  if (m_nSendBufLen <= 0) return 0;
  int n = cn::platform::SocketSend(m_hSocket, m_pSendBuf, m_nSendBufLen);
  if (n < 0) {
    int code = cn::platform::SocketLastError();
    // The socket is non-blocking: "would block" after a ready wait only
    // means the room went to nothing; the bytes wait for the next step.
    if (cn::platform::SocketErrorIsWouldBlock(code)) return 0;
    return Connection::NetDown(*this, NetDownAt::kSend, code);
  }
  m_nSendBufLen -= n;
  if (m_nSendBufLen > 0) memmove(m_pSendBuf, m_pSendBuf + n, m_nSendBufLen);
  m_dWriteBytes.store(m_dWriteBytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  m_dwLastSendTick = m_dwTick.load(std::memory_order_relaxed);
  return n;
}

int CNetwork::CanRead() {
  // The wait ends early, with 0 as at its time-out, when the game's thread
  // raises the wake-up.
  int r = cn::platform::SocketWaitReadableOrWake(m_hSocket, static_cast<cn::platform::Wake>(m_hWake), kWaitUs);
  if (r < 0) return Connection::NetDown(*this, NetDownAt::kWaitRead, cn::platform::SocketLastError());
  return r;
}

int CNetwork::ReadFromSvr() {
  if (m_nRecvBufLen >= m_nRecvBufCap) return 0;
  int n = cn::platform::SocketRecv(m_hSocket, m_pRecvBuf + m_nRecvBufLen, m_nRecvBufCap - m_nRecvBufLen);
  return Connection::ReadDone(*this, n, n < 0 ? cn::platform::SocketLastError() : 0);
}

int Connection::ReadDone(CNetwork& net, int n, int code) {
  if (n == 0) {
    // After a failed write the failure is the write's, recorded and logged.
    if (net.m_bWriteFailed) return -1;
    return NetDown(net, NetDownAt::kRecvEnd, 0);
  }
  if (n < 0) {
    if (cn::platform::SocketErrorIsWouldBlock(code)) return 0;
    if (net.m_bWriteFailed) return -1;
    return NetDown(net, NetDownAt::kRecv, code);
  }
  net.m_nRecvBufLen += n;
  net.m_dwLastRecvTick.store(net.m_dwTick.load(std::memory_order_relaxed), std::memory_order_relaxed);
  net.m_dReadBytes.store(net.m_dReadBytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  return n;
}

void Connection::HoldRecvSide(CNetwork& net) {
  if (net.m_bRecvSideHeld) return;
  // RecvMsg holds it for one non-blocking read and a split at most, and
  // reads no more once the send side ended (stored before this).
  while (!TakeRecvSide(net)) cn::platform::SleepMs(0);
  net.m_bRecvSideHeld = true;
}

bool Connection::GameReads(CNetwork& net, uint32_t nowUs) {
  if (net.m_nGameReadEnd.load(std::memory_order_acquire) != kGameReadOn) return false;
  const uint32_t at = net.m_dwGameReadUs.load(std::memory_order_relaxed);
  return at != 0 && uint32_t(nowUs - at) < kGameReadLeaseUs;
}

bool Connection::LooksOften(CNetwork& net, uint32_t* nowUs) {
  const uint32_t now = uint32_t(cn::platform::MonotonicUs());
  *nowUs = now;
  const bool often = uint32_t(now - net.m_dwLastEmptyLookUs) <= kGameReadLeaseUs ||
                     net.m_bWorkerLeftReading.load(std::memory_order_relaxed);
  net.m_dwLastEmptyLookUs = now;
  return often;
}

bool Connection::ReadFromGame(CNetwork& net, uint32_t nowUs) {
  // Once the transfer ends (or a write failed: reading goes on to the end of
  // the stream) the worker alone reads; so it does after a read of this
  // thread's came to an end.
  if (net.m_bSendEnded.load(std::memory_order_acquire) ||
      net.m_nGameReadEnd.load(std::memory_order_relaxed) != kGameReadOn)
    return false;
  if (!TakeRecvSide(net)) return false;
  int end = kGameReadOn, code = 0, packages = 0;
  if (!net.m_bSendEnded.load(std::memory_order_acquire)) {
    net.m_dwGameReadUs.store(nowUs ? nowUs : 1, std::memory_order_relaxed);
    int n = 0;
    if (net.m_nRecvBufLen < net.m_nRecvBufCap) {
      n = cn::platform::SocketRecv(net.m_hSocket, net.m_pRecvBuf + net.m_nRecvBufLen,
                                   net.m_nRecvBufCap - net.m_nRecvBufLen);
      if (n > 0) {
        ReadDone(net, n, 0);
      } else if (n == 0) {
        end = kGameReadHandBack;  // the end of the stream stays for the worker's read
      } else {
        code = cn::platform::SocketLastError();
        if (!cn::platform::SocketErrorIsWouldBlock(code)) end = kGameReadFailed;
      }
    }
    if (net.m_nRecvBufLen >= CS_PKG_HEAD_LEN) {
      // The ring was empty: everything whole fits. A bad head stops the split
      // (the packages before it are in the ring) without a word: the worker's
      // own split meets it again and ends the transfer with its line.
      cn::network::SplitResult r = cn::network::SplitIncoming(net.m_pRecvBuf, &net.m_nRecvBufLen, &net.m_RecvRing,
                                                              net.m_pLock, &net.m_dwReadPkgs, false, &net.m_hRecvReady,
                                                              false);
      packages = r.packages;
      if (r.error != NETWORK_ERR_NONE && end == kGameReadOn) end = kGameReadHandBack;
    }
  }
  LeaveRecvSide(net);
  if (end != kGameReadOn) {
    net.m_nGameReadCode.store(code, std::memory_order_relaxed);
    net.m_nGameReadEnd.store(end, std::memory_order_release);
    cn::platform::WakeRaise(static_cast<cn::platform::Wake>(net.m_hWake));
  }
  return packages > 0;
}

bool CNetwork::ReadFromRecvBuf() {
  for (;;) {
    // Counted as each package enters the ring, under the ring's lock: the
    // game that has received a package finds it counted.
    // The readiness handle is set under the ring's lock, where RecvMsg
    // clears it: it is signalled exactly while the ring holds something.
    cn::network::SplitResult r = cn::network::SplitIncoming(m_pRecvBuf, &m_nRecvBufLen, &m_RecvRing, m_pLock,
                                                            &m_dwReadPkgs, false, &m_hRecvReady);
    if (r.error != NETWORK_ERR_NONE) {
      Connection::RecordError(*this, r.error);
      return false;
    }
    if (!r.ringFull) {
      m_nRingWaitLen.store(0, std::memory_order_relaxed);
      return true;
    }
    // Told to RecvMsg under the lock, after a second look at the room: a
    // game that emptied the ring in between is not waited for.
    m_pLock->Enter();
    const bool room = m_RecvRing.GetFreeSize() >= r.needed;
    m_nRingWaitLen.store(room ? 0 : r.needed, std::memory_order_relaxed);
    m_pLock->Leave();
    if (!room) {
      NoteRingFull();
      return true;
    }
  }
}
