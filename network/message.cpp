// Message send and receive on the game's thread: encode, encrypt, queue;
// take, decrypt, decode. No heap memory per message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "cn/network.h"
#include "codec/net_msg.h"
#include "codec/protocol_facts.h"
#include "crypto/cipher.h"
#include "kernel.h"
#include "kernel/log_limit.h"
#include "network/connection.h"
#include "network/framing.h"
#include "network/recv_batch.h"
#include "network/send_seal.h"
#include "platform/platform.h"

using cn::network::Connection;

namespace {

// The module's one raw package and one received record, shared by every
// connection: a record returned by RecvMsg stays valid until the next RecvMsg.
tagCSSvrPkg g_RawPkg;
tagCSSvrPkg g_RecvPkg;

// Room for the cipher's output: the longest body of either direction.
const int kCipherRoom = CS_SVR_MAX_BODY_LEN;

// A message sent this many µs after the one before it is alone: SendMsg
// writes it itself when the worker waits.
const uint64_t kAloneUs = 20;

// More RecvMsg calls that found nothing since the last SendMsg than this: the
// game spins on RecvMsg (a frame loop looks a few times between messages).
const uint32_t kSpinningLooks = 64;

// Room in a full ring that wakes the worker held back by it.
const int kRoomToWake = NETWORK_RECV_RING_SIZE / 16;

// What one RecvMsg drops at most before it gives the game its thread back:
// a server that sends nothing but undeliverable packages costs each call at
// most these, however many wait in the ring; the next call goes on.
const int kDropPackagesPerCall = 64;
const int kDropBytesPerCall = 32 * 1024;

// The lines of a message refused or dropped, each limited to one a second
// with its count: a peer that floods bad packages must not flood the log or
// spend the game's thread on writing it.
cn::kernel::LogLimit g_packFailedLog;
cn::kernel::LogLimit g_decryptFailedLog;
cn::kernel::LogLimit g_unpackFailedLog;
cn::kernel::LogLimit g_droppedLog;

}  // namespace

uint16_t CNetwork::HeadCheckSum(tagCSPkgHead* head) { return cn::network::HeadCheckSum(head); }

bool CNetwork::IsNeedEncrypt(short id) { return cn::codec::EncryptedToServer(id); }

bool CNetwork::IsNeedDecrypt(short id) { return cn::codec::EncryptedToClient(id); }

namespace {

// The key in force by its first two bytes, for the trace.
void KeyHead(const char* key, char out[16]) {
  snprintf(out, 16, "%02x%02x...", static_cast<unsigned char>(key[0]), static_cast<unsigned char>(key[1]));
}

bool AllZero(const char* key) {
  uint64_t a, b;
  memcpy(&a, key, 8);
  memcpy(&b, key + 8, 8);
  return (a | b) == 0;
}

}  // namespace

void CNetwork::TracePackage(bool send, int id, int recordLen, int bodyLen, bool sealed) {
  const CNetMsg* codec = send ? m_pSendNetMsg : m_pRecvNetMsg;
  int nameLen = 0;
  const char* name = codec ? codec->FindMessageName(id, &nameLen) : nullptr;
  if (!name || nameLen == 0) {
    name = id == CS_MSG_PING ? "ping" : "?";
    nameLen = static_cast<int>(strlen(name));
  }
  // The key is read only for a sealed package: the game's thread's own
  // (the worker traces only the keep-alive, which travels in clear).
  char how[40] = "in clear";
  if (sealed) {
    char key[16];
    KeyHead(m_szGameKey, key);
    snprintf(how, sizeof how, "sealed under key %s", key);
  }
  if (send) {
    if (recordLen >= 0)
      WriteLog("trace: send %d %.*s: record %d bytes, body %d bytes %s", id, nameLen, name, recordLen, bodyLen, how);
    else
      WriteLog("trace: send %d %.*s: body %d bytes %s", id, nameLen, name, bodyLen, how);
  } else if (recordLen >= 0) {
    WriteLog("trace: recv %d %.*s: body %d bytes %s, record %d bytes", id, nameLen, name, bodyLen, how, recordLen);
  } else {
    WriteLog("trace: recv %d %.*s: body %d bytes %s, not decoded", id, nameLen, name, bodyLen, how);
  }
}

void CNetwork::NoteZeroKey(int id) {
  // Only where the server is known to send a key: its description has the
  // key message.
  if (m_bZeroKeyLogged || !m_pRecvNetMsg || !m_pRecvNetMsg->FindMessage(CS_MSG_GAME_KEY)) return;
  m_bZeroKeyLogged = true;
  WriteLog(
      "SendMsg %d: sealed under the all-zero key, before the server's game key (1028) came; a server that "
      "installed its key cannot read it: send once HasGameKey() is true",
      id);
}

namespace {

// Why the codec refused a record or a body, after its error's name.
void LogCodecRefusal(const char* what, const CNetMsg* codec, bool pack, int id, const char* in, int inLen,
                     char* scratch, int scratchCap) {
  if (!codec) {
    WriteLog("%s %d: no codec (the description did not load)", what, id);
    return;
  }
  char why[320];
  if (pack)
    codec->ExplainPack(id, in, inLen, scratch, scratchCap, why, sizeof why);
  else
    codec->ExplainUnpack(id, in, inLen, scratch, scratchCap, why, sizeof why);
  WriteLog("%s %d (%d bytes) refused: %s", what, id, inLen, why);
}

}  // namespace

bool Connection::EncodeForSend(CNetwork& net, int id, char* in, int inLen, char* out, int& outLen) {
  const int room = outLen;
  if (!net.m_pSendNetMsg || !net.m_pSendNetMsg->Pack(id, in, inLen, out, outLen)) {
    RecordError(net, NETWORK_ERR_PACK_MSG_FAILED);
    // The reason is worked out only when its line is due.
    if (cn::kernel::WriteLogLimited(&g_packFailedLog, "NETWORK_ERR_PACK_MSG_FAILED"))
      LogCodecRefusal("SendMsg", net.m_pSendNetMsg, true, id, in, inLen, out, room);
    return false;
  }
  // Encryption lengthens the body; a result that would not fit the room
  // the caller gave is refused rather than written past it.
  if (net.IsNeedEncrypt(static_cast<short>(id)) && cn::crypto::PaddedLength(outLen) > room) {
    RecordError(net, NETWORK_ERR_PACK_MSG_FAILED);
    if (cn::kernel::WriteLogLimited(&g_packFailedLog, "NETWORK_ERR_PACK_MSG_FAILED"))
      WriteLog("SendMsg %d (%d bytes) refused: its body of %d bytes is %d once encrypted, over the %d a package holds",
               id, inLen, outLen, cn::crypto::PaddedLength(outLen), room);
    return false;
  }
  return true;
}

bool CNetwork::PackMsg(int id, char* in, int inLen, char* out, int& outLen) {
  if (!Connection::EncodeForSend(*this, id, in, inLen, out, outLen)) return false;
  if (IsNeedEncrypt(static_cast<short>(id))) {
    unsigned char sealed[kCipherRoom];
    int sealedLen = 0;
    cn::crypto::PaddedEncrypt(reinterpret_cast<unsigned char*>(out), outLen,
                              reinterpret_cast<unsigned char*>(m_szGameKey), sealed, sealedLen);
    memcpy(out, sealed, sealedLen);
    outLen = sealedLen;
  }
  return true;
}

cn::network::SendSeal* Connection::PendingSeal(CNetwork& net, tagCSCltPkg* slot) {
  if (!net.m_pSendSeals || !net.m_pSendPkgPool) return nullptr;
  const uint8_t* at = reinterpret_cast<const uint8_t*>(slot);
  const uint8_t* pool = net.m_pSendPkgPool;
  if (at < pool || at >= pool + NETWORK_SEND_SLOTS * sizeof(tagCSCltPkg)) return nullptr;
  const size_t offset = static_cast<size_t>(at - pool);
  if (offset % sizeof(tagCSCltPkg) != 0) return nullptr;
  cn::network::SendSeal* seal = &net.m_pSendSeals[offset / sizeof(tagCSCltPkg)];
  return seal->pending ? seal : nullptr;
}

bool Connection::MoveToSendBuf(CNetwork& net, tagCSCltPkg* slot, cn::network::SealRun& run) {
  cn::network::SendSeal* seal = PendingSeal(net, slot);
  if (!seal) {
    if (!cn::network::AppendPackage(net.m_pSendBuf, net.m_nSendBufCap, &net.m_nSendBufLen, &slot->stHead)) return false;
    net.m_WaitSendQueue.Pop();
    net.FreeSendMsgBuf(slot);
    return true;
  }
  // A run holds one key: a slot under another key seals the run first.
  if (run.n == cn::crypto::kPaddedLanes || (run.n > 0 && memcmp(run.key, seal->key, sizeof run.key) != 0))
    SealRunNow(net, run);
  const int len = CS_PKG_HEAD_LEN + slot->stHead.wBodyLen;
  if (net.m_nSendBufLen < 0 || net.m_nSendBufCap - net.m_nSendBufLen < len) return false;
  uint8_t* dst = net.m_pSendBuf + net.m_nSendBufLen;
  memcpy(dst, &slot->stHead, CS_PKG_HEAD_LEN);
  cn::network::HeadToWire(reinterpret_cast<tagCSPkgHead*>(dst));
  net.m_nSendBufLen += len;
  net.m_WaitSendQueue.Pop();
  if (run.n == 0) memcpy(run.key, seal->key, sizeof run.key);
  run.jobs[run.n] = {slot->abyBody, seal->plainLen, dst + CS_PKG_HEAD_LEN, 0, 0};
  run.slots[run.n++] = slot;
  seal->pending = false;
  return true;
}

void Connection::SealRunNow(CNetwork& net, cn::network::SealRun& run) {
  if (run.n == 0) return;
  cn::crypto::PaddedEncryptMany(run.jobs, run.n, run.key);
  for (int i = 0; i < run.n; ++i) net.FreeSendMsgBuf(run.slots[i]);
  run.n = 0;
}

bool CNetwork::UnpackMsg(int id, char* in, int inLen, char* out, int& outLen) {
  char* body = in;
  int bodyLen = inLen;
  unsigned char plain[kCipherRoom];
  if (IsNeedDecrypt(static_cast<short>(id))) {
    int plainLen = kCipherRoom;
    if (cn::crypto::PaddedDecrypt(reinterpret_cast<unsigned char*>(in), inLen,
                                  reinterpret_cast<unsigned char*>(m_szGameKey), plain, plainLen) == 0) {
      Connection::RecordError(*this, NETWORK_ERR_DECRYPT_FAILED);
      cn::kernel::WriteLogLimited(&g_decryptFailedLog, "NETWORK_ERR_DECRYPT_FAILED");
      return false;
    }
    body = reinterpret_cast<char*>(plain);
    bodyLen = plainLen;
  }
  return Connection::DecodeRecvBody(*this, id, body, bodyLen, out, outLen);
}

bool Connection::DecodeRecvBody(CNetwork& net, int id, char* body, int bodyLen, char* out, int& outLen) {
  const int room = outLen;
  if (!net.m_pRecvNetMsg || !net.m_pRecvNetMsg->Unpack(id, body, bodyLen, out, outLen)) {
    RecordError(net, NETWORK_ERR_UNPACK_MSG_FAILED);
    // The reason is worked out only when its line is due: a flood of bad
    // bodies costs no second walk of each.
    if (cn::kernel::WriteLogLimited(&g_unpackFailedLog, "NETWORK_ERR_UNPACK_MSG_FAILED"))
      LogCodecRefusal("RecvMsg", net.m_pRecvNetMsg, false, id, body, bodyLen, out, room);
    return false;
  }
  return true;
}

bool CNetwork::SendMsg(int id, void* data, int len) {
  Connection::NoteGameLook(*this);
  if (GetState() != NETWORK_STATE_CONNECTED) return false;
  // Connected, but the transfer has ended (the last packages wait for the
  // game): nothing more reaches the server. The worker records the error
  // before it raises the flag, so a game that has seen the error is refused
  // too: in the connected state only the end of the transfer records 5, 6
  // or 9.
  const _NETWORK_ERROR err = GetLastErr();
  if (err == NETWORK_ERR_BAD_HEAD_LEN || err == NETWORK_ERR_BAD_BODY_LEN || err == NETWORK_ERR_NET_DOWN) return false;
  if (m_bSendEnded.load(std::memory_order_acquire)) return false;
  // Room for the longest encrypted body, although the codec gets 16,384.
  char body[CS_CLT_MAX_PKG_LEN];
  int bodyLen = 0;
  // A connection the module made leaves the seal to the send side, which
  // seals the queued bodies several at once: the slot carries the encoded
  // body in clear and the key in force now (network/send_seal.h).
  const bool sealLater = len != 0 && m_bSealLater && m_pSendSeals && IsNeedEncrypt(static_cast<short>(id));
  int plainLen = 0;
  if (len != 0) {
    bodyLen = CS_CLT_MAX_BODY_LEN;
    if (sealLater) {
      if (!Connection::EncodeForSend(*this, id, static_cast<char*>(data), len, body, bodyLen)) return false;
      plainLen = bodyLen;
      bodyLen = cn::crypto::PaddedLength(plainLen);
    } else if (!PackMsg(id, static_cast<char*>(data), len, body, bodyLen)) {
      return false;
    }
    if (bodyLen < 0 || bodyLen > CS_CLT_MAX_BODY_LEN) return false;
  }
  tagCSCltPkg* slot = GetSendMsgBuf();
  if (!slot) return false;
  cn::network::FillHead(&slot->stHead, static_cast<int16_t>(id), static_cast<uint16_t>(bodyLen));
  if (sealLater) {
    memcpy(slot->abyBody, body, plainLen);
    // The seal's entry is free: its slot came back from the send side,
    // which cleared it before giving the slot back.
    cn::network::SendSeal* seal = &m_pSendSeals[(reinterpret_cast<uint8_t*>(slot) - m_pSendPkgPool) /
                                                static_cast<ptrdiff_t>(sizeof(tagCSCltPkg))];
    seal->plainLen = plainLen;
    memcpy(seal->key, m_szGameKey, sizeof seal->key);
    seal->pending = true;
  } else {
    memcpy(slot->abyBody, body, bodyLen);
  }
  if (m_bTrace.load(std::memory_order_relaxed))
    TracePackage(true, id, len, bodyLen, len != 0 && IsNeedEncrypt(static_cast<short>(id)));
  m_dwWritePkgs.store(m_dwWritePkgs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  AddSendMsgBuf(slot);
  if (!m_bZeroKeyLogged && len != 0 && IsNeedEncrypt(static_cast<short>(id)) && AllZero(m_szGameKey)) NoteZeroKey(id);
  // A worker blocked in its wait leaves the write to this thread (one system
  // call here instead of a wake-up there and its call), and is woken only
  // when bytes are left; one that is polling finds the queued slot by
  // itself. The fence pairs with the one of the worker between its flag and
  // its look at the queue: one of the two sees the other's store.
  // Only a message that comes alone writes itself: one that follows another
  // within kAloneUs wakes the worker, which writes all that is queued by
  // then in one system call (a stream of messages costs one write a batch,
  // not one each).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A game that spins on RecvMsg for its replies wakes the worker instead:
  // the worker's polling window then takes the reply without a sleep.
  bool spinning = m_dwEmptyLooks > kSpinningLooks;
  m_dwEmptyLooks = 0;
  const bool replied = m_bReplySinceSend;
  m_bReplySinceSend = false;
  const bool waits = m_bWorkerWaits.load(std::memory_order_relaxed);
  const uint64_t now = waits || m_dwGameReadUs.load(std::memory_order_relaxed) != 0 ? cn::platform::MonotonicUs() : 0;
  // Unless RecvMsg reads the socket itself: it then takes the reply as soon,
  // the worker does not poll, and this thread writes whatever comes alone
  // (a message answering one received since the last, however soon the
  // reply came, is alone too) when the send side is free, the worker asleep
  // or not: a worker that lost its core must not hold the message back.
  const bool gameReads = Connection::GameReads(*this, uint32_t(now));
  bool left = true;
  if (waits || gameReads) {
    const bool alone = now - m_qwLastGameSendUs >= kAloneUs || (gameReads && replied);
    m_qwLastGameSendUs = now;
    if (gameReads) spinning = false;
    if (!spinning && alone) left = !WriteFromGame();
    // A message that follows another waits for the game's next look at an
    // empty ring, which writes all that is queued by then in one system
    // call (the worker, asleep, is not woken for each batch); a game that
    // stops looking has it written by the worker once the reading is the
    // worker's again: only a worker whose wait is that short (it left the
    // reading to RecvMsg) is left asleep. (The fence above pairs with the
    // worker's: a wait that began before the slot was queued shows its flag
    // here.)
    else if (gameReads && m_bWorkerLeftReading.load(std::memory_order_relaxed))
      left = false;
  }
  if (left && (waits || m_bWorkerWaits.load(std::memory_order_relaxed)))
    cn::platform::WakeRaise(static_cast<cn::platform::Wake>(m_hWake));
  return true;
}

tagCSSvrPkg* CNetwork::RecvMsg() {
  Connection::NoteGameLook(*this);
  _NETWORK_STATE state = GetState();
  if (state != NETWORK_STATE_CONNECTED && state != NETWORK_STATE_FAILED) return nullptr;
  // A connection that failed before its buffers existed has nothing to give.
  if (!m_pLock) return nullptr;
  short id;
  int recLen;
  // A message that cannot be decrypted or decoded is dropped (and logged)
  // and the next one taken: null means that nothing deliverable is left, so
  // a game loop that takes messages until null does not stop at a bad one;
  // only after a run of bad ones (kDropPackagesPerCall, kDropBytesPerCall)
  // does a call give up early, and the next goes on.
  int dropped = 0, droppedBytes = 0;
  const tagCSPkgHead* head;
  for (;;) {
    if (dropped >= kDropPackagesPerCall || droppedBytes >= kDropBytesPerCall) return nullptr;
    bool decoded;
    recLen = CS_SVR_MAX_BODY_LEN;
    char* out = reinterpret_cast<char*>(g_RecvPkg.abyBody);
    if (m_pRecvBatch && m_pRecvBatch->next < m_pRecvBatch->count) {
      // Taken with others before: delivered in the same order, its body
      // opened under the key in force now.
      cn::network::RecvBatchEntry& e = Connection::NextFromRecvBatch(*this);
      head = &e.raw.stHead;
      id = head->shMsgID;
      if (e.opened == 1) {
        decoded = Connection::DecodeRecvBody(*this, id, reinterpret_cast<char*>(e.plain), e.plainLen, out, recLen);
      } else if (e.opened == 0) {
        Connection::RecordError(*this, NETWORK_ERR_DECRYPT_FAILED);
        cn::kernel::WriteLogLimited(&g_decryptFailedLog, "NETWORK_ERR_DECRYPT_FAILED");
        decoded = false;
      } else {
        decoded = UnpackMsg(id, reinterpret_cast<char*>(e.raw.abyBody), head->wBodyLen, out, recLen);
      }
    } else {
      // Every package enters the ring counted (under the lock): none counted
      // beyond those taken means an empty ring, seen without the lock that
      // the worker needs for its next package. A package counted a moment
      // later is taken by the next call.
      const uint32_t waiting = m_dwReadPkgs.load(std::memory_order_relaxed) - m_dwTakenPkgs;
      if (waiting == 0) {
        // A game that looks often reads the socket itself, as one polling
        // its own socket does: the worker need not get a core first.
        uint32_t now;
        if (state == NETWORK_STATE_CONNECTED && Connection::LooksOften(*this, &now)) {
          // What SendMsg left queued for this look leaves first.
          if (!m_WaitSendQueue.IsEmpty() && !WriteFromGame() && m_bWorkerWaits.load(std::memory_order_relaxed))
            cn::platform::WakeRaise(static_cast<cn::platform::Wake>(m_hWake));
          if (Connection::ReadFromGame(*this, now)) continue;
        }
        FailIfDrained();
        ++m_dwEmptyLooks;
        ClearRecvReady(state);
        return nullptr;
      }
      // Several waiting are taken together (counted as taken one by one
      // as they are delivered), so that their sealed bodies are opened side
      // by side; the batch is made once, by the first call that finds
      // several.
      cn::network::RecvBatch* batch = nullptr;
      if (waiting > 1) {
        if (!m_pRecvBatch) m_pRecvBatch = new (std::nothrow) cn::network::RecvBatch;
        batch = m_pRecvBatch;
      }
      m_pLock->Enter();
      bool got;
      if (batch) {
        const int want = waiting < uint32_t(cn::network::kRecvBatchPackages) ? static_cast<int>(waiting)
                                                                             : cn::network::kRecvBatchPackages;
        batch->count = batch->next = 0;
        while (batch->count < want && m_RecvRing.ReadBuf(&batch->entry[batch->count].raw))
          batch->entry[batch->count++].opened = -1;
        got = batch->count > 0;
      } else {
        got = m_RecvRing.ReadBuf(&g_RawPkg);
        if (got) ++m_dwTakenPkgs;
      }
      // A worker held back by the full ring waits for room: it is woken once
      // the room is worth a look (the package it holds, and a sixteenth of
      // the ring, so that a game taking one message at a time does not wake
      // it for each), which a game that empties the ring always reaches.
      const int waitLen = m_nRingWaitLen.load(std::memory_order_relaxed);
      bool wake = false;
      if (got && waitLen > 0 && m_RecvRing.GetFreeSize() >= std::max(waitLen, kRoomToWake)) {
        m_nRingWaitLen.store(0, std::memory_order_relaxed);
        wake = true;
      }
      m_pLock->Leave();
      if (wake) cn::platform::WakeRaise(static_cast<cn::platform::Wake>(m_hWake));
      if (!got) {
        FailIfDrained();
        return nullptr;
      }
      if (batch) continue;
      head = &g_RawPkg.stHead;
      id = head->shMsgID;
      decoded = UnpackMsg(id, reinterpret_cast<char*>(g_RawPkg.abyBody), head->wBodyLen, out, recLen);
    }
    if (m_bTrace.load(std::memory_order_relaxed))
      TracePackage(false, id, decoded ? recLen : -1, head->wBodyLen, IsNeedDecrypt(id));
    if (decoded) break;
    cn::kernel::WriteLogLimited(&g_droppedLog, "Unpack error! free recv msg.\n");
    ++dropped;
    droppedBytes += CS_PKG_HEAD_LEN + head->wBodyLen;
  }
  g_RecvPkg.stHead = *head;
  g_RecvPkg.stHead.wBodyLen = static_cast<uint16_t>(recLen);
  // Only a record long enough to hold them yields a key or a delay; a
  // shorter one would hand over bytes of an older record.
  if (id == CS_MSG_GAME_KEY && recLen >= CS_GAME_KEY_OFFSET + CS_GAME_KEY_LEN)
    InstallGameKey(g_RecvPkg.abyBody + CS_GAME_KEY_OFFSET);
  if (id == CS_MSG_PING && recLen >= 8) {
    uint32_t sent;
    memcpy(&sent, g_RecvPkg.abyBody + 4, sizeof sent);
    m_dwDelay = m_dwTick.load(std::memory_order_relaxed) - sent;
  }
  m_bReplySinceSend = true;
  // The last package of an ended transfer: the state says so at once.
  FailIfDrained();
  return &g_RecvPkg;
}

cn::network::RecvBatchEntry& Connection::NextFromRecvBatch(CNetwork& net) {
  cn::network::RecvBatch& b = *net.m_pRecvBatch;
  const int at = b.next++;
  ++net.m_dwTakenPkgs;
  cn::network::RecvBatchEntry& e = b.entry[at];
  if (!net.IsNeedDecrypt(e.raw.stHead.shMsgID) || e.raw.stHead.wBodyLen > cn::network::kRecvBatchBodyMost) {
    e.opened = -1;  // in clear, or long: as a package taken alone
    return e;
  }
  if (e.opened == -1 || memcmp(b.key, net.m_szGameKey, sizeof b.key) != 0) OpenRecvBatch(net, at);
  return e;
}

void Connection::OpenRecvBatch(CNetwork& net, int from) {
  cn::network::RecvBatch& b = *net.m_pRecvBatch;
  cn::crypto::PaddedJob jobs[cn::network::kRecvBatchPackages];
  int at[cn::network::kRecvBatchPackages];
  int n = 0;
  for (int j = from; j < b.count; ++j) b.entry[j].opened = -1;
  // Up to the key message: what follows it is sealed under the key it
  // brings, which is in force only once it is delivered.
  for (int j = from; j < b.count; ++j) {
    cn::network::RecvBatchEntry& e = b.entry[j];
    const short id = e.raw.stHead.shMsgID;
    if (net.IsNeedDecrypt(id) && e.raw.stHead.wBodyLen <= cn::network::kRecvBatchBodyMost) {
      jobs[n] = {e.raw.abyBody, e.raw.stHead.wBodyLen, e.plain, cn::network::kRecvBatchBodyMost, 0};
      at[n++] = j;
    }
    if (id == CS_MSG_GAME_KEY) break;
  }
  const auto* key = reinterpret_cast<const unsigned char*>(net.m_szGameKey);
  cn::crypto::PaddedDecryptMany(jobs, n, key);
  for (int k = 0; k < n; ++k) {
    b.entry[at[k]].opened = jobs[k].ok;
    b.entry[at[k]].plainLen = jobs[k].outLen;
  }
  memcpy(b.key, key, sizeof b.key);
}

void CNetwork::FailIfDrained() {
  // The worker stored the flag after its last package went to the ring and
  // was counted: with the flag seen, the count is final.
  if (!m_bDrained.load(std::memory_order_acquire)) return;
  if (m_dwReadPkgs.load(std::memory_order_relaxed) != m_dwTakenPkgs) return;
  AdvanceState(NETWORK_STATE_CONNECTED, NETWORK_STATE_FAILED);
}

void CNetwork::FreeRecvMsg(tagCSSvrPkg* pkg) { (void)pkg; }

void CNetwork::ClearRecvReady(_NETWORK_STATE state) {
  auto ready = static_cast<cn::platform::Signal>(m_hRecvReady.load(std::memory_order_acquire));
  // A failed connection stays signalled: the game's loop is to look at it.
  if (!cn::platform::SignalIsSet(ready) || state == NETWORK_STATE_FAILED) return;
  // Under the ring's lock, where the worker sets it with the packages it
  // stores and when the connection fails: cleared only while the ring is
  // empty and the connection has not failed.
  m_pLock->Enter();
  if (m_dwReadPkgs.load(std::memory_order_relaxed) == m_dwTakenPkgs && GetState() != NETWORK_STATE_FAILED)
    cn::platform::SignalClear(ready);
  m_pLock->Leave();
}

void CNetwork::SetRecvReady() {
  auto ready = static_cast<cn::platform::Signal>(m_hRecvReady.load(std::memory_order_acquire));
  if (!ready) return;
  if (m_pLock) m_pLock->Enter();
  cn::platform::SignalSet(ready);
  if (m_pLock) m_pLock->Leave();
}

intptr_t CNetwork::GetRecvReadyHandle() {
  void* have = m_hRecvReady.load(std::memory_order_acquire);
  if (!have) {
    cn::platform::Signal made = cn::platform::SignalCreate();
    if (!made) return -1;
    // Stored and looked at under the ring's lock, where the worker reads it:
    // what came before the worker could see it, or a failure, sets it now.
    // (The lock exists once the worker has left the state of its first
    // step; nothing can have come before.)
    const _NETWORK_STATE state = GetState();
    cn::platform::CriticalSection* lock = state == NETWORK_STATE_INIT || state == NETWORK_STATE_NONE ? nullptr
                                                                                                     : m_pLock;
    if (lock) lock->Enter();
    m_hRecvReady.store(made, std::memory_order_release);
    if (m_dwReadPkgs.load(std::memory_order_relaxed) != m_dwTakenPkgs || GetState() == NETWORK_STATE_FAILED)
      cn::platform::SignalSet(made);
    if (lock) lock->Leave();
    have = made;
  }
  return cn::platform::SignalHandle(static_cast<cn::platform::Signal>(have));
}

tagCSCltPkg* CNetwork::GetSendMsgBuf() {
  if (m_FreeSendQueue.IsEmpty()) return nullptr;
  tagCSCltPkg* slot = reinterpret_cast<tagCSCltPkg*>(m_FreeSendQueue.Front());
  m_FreeSendQueue.Pop();
  return slot;
}

void CNetwork::FreeSendMsgBuf(tagCSCltPkg* pkg) { m_FreeSendQueue.Push(pkg); }

void CNetwork::AddSendMsgBuf(tagCSCltPkg* pkg) { m_WaitSendQueue.Push(pkg); }
