#pragma once
// The connection's private helpers that need no place in the exported
// header: CNetwork names this struct its friend, and the network layer's
// files reach the connection's members through it. Nothing here is exported
// or changes the class's layout.
#include <atomic>
#include <cstdint>

#include "cn/network.h"
#include "network/recv_batch.h"
#include "network/send_seal.h"

namespace cn::network {

// Where a socket of the connection broke: each place keeps its own log line.
enum class NetDownAt {
  kWaitRead,   // a wait for readable data (or for readable and writable)
  kWaitWrite,  // a wait for room to write alone
  kSend,       // a write
  kRecv,       // a read that failed with a socket error
  kRecvEnd,    // a read that found the end of the stream (no socket error)
};

// What the last activity before a polling window was: the window after a
// write awaits the server's reply, the one after a read the game's next
// message. CNetwork keeps it in m_nPollKind, an int; the two kinds of
// activity index m_dwPollUs, the width of each one's window.
enum class PollKind : int { kNone = -1, kAfterWrite = 0, kAfterRead = 1 };

struct Connection {
  // Records an error of the worker or the game's thread.
  static void RecordError(CNetwork& net, _NETWORK_ERROR err) { net.m_eLastErr.store(err, std::memory_order_relaxed); }
  static void RecordNetError(CNetwork& net, int code) { net.m_nLastNetErr.store(code, std::memory_order_relaxed); }

  // The connection's failure path for a socket that broke at `at`: records
  // NETWORK_ERR_NET_DOWN and the socket library's code (not for the end of
  // the stream, which has none) and writes the line of that place. Returns
  // -1, the result of the step that failed.
  static int NetDown(CNetwork& net, NetDownAt at, int code);

  // The kind of the last activity, and its store.
  static PollKind LastActivity(const CNetwork& net) { return static_cast<PollKind>(net.m_nPollKind); }
  static void SetLastActivity(CNetwork& net, PollKind kind) { net.m_nPollKind = static_cast<int>(kind); }
  // The current width of the window after an activity of that kind (not
  // kNone), in µs.
  static uint32_t& PollWidth(CNetwork& net, PollKind kind) { return net.m_dwPollUs[static_cast<int>(kind)]; }

  // Counts a call of SendMsg or RecvMsg (game's thread; the polling window
  // watches it).
  static void NoteGameLook(CNetwork& net) {
    net.m_dwGameLooks.store(net.m_dwGameLooks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // UnpackMsg's step after the cipher: decodes a plain body (game's thread).
  static bool DecodeRecvBody(CNetwork& net, int id, char* body, int bodyLen, char* out, int& outLen);
  // The next package RecvMsg took with others (network/recv_batch.h),
  // counted as taken, its sealed body opened under the key in force: with
  // those after it, side by side, up to a key message.
  static RecvBatchEntry& NextFromRecvBatch(CNetwork& net);
  static void OpenRecvBatch(CNetwork& net, int from);

  // PackMsg's first step: encodes the record into `out` (room `outLen`, set
  // to the encoded length) and refuses, recorded and logged, a record the
  // codec refuses or whose sealed body would not fit the room.
  static bool EncodeForSend(CNetwork& net, int id, char* in, int inLen, char* out, int& outLen);
  // The seal a queued slot waits for; null when it needs none.
  static SendSeal* PendingSeal(CNetwork& net, tagCSCltPkg* slot);
  // Moves the slot at the front of the send queue to the send buffer
  // (already there: its head and a body to seal into); a slot to seal joins
  // `run` and goes back once the run is sealed. False when it does not fit.
  static bool MoveToSendBuf(CNetwork& net, tagCSCltPkg* slot, SealRun& run);
  // Seals the run's bodies in the send buffer and gives their slots back.
  static void SealRunNow(CNetwork& net, SealRun& run);

  // ---- the receive side (network/transfer.cpp) ----
  // Held by one thread at a time (false: the other thread holds it; neither
  // waits for it).
  static bool TakeRecvSide(CNetwork& net) { return !net.m_bRecvBusy.exchange(true, std::memory_order_acquire); }
  static void LeaveRecvSide(CNetwork& net) { net.m_bRecvBusy.store(false, std::memory_order_release); }
  // The worker's holding for good once the transfer ended: it waits (without
  // the wake-up, which is the close request's) until RecvMsg has left it.
  static void HoldRecvSide(CNetwork& net);
  // Whether RecvMsg reads the socket itself now (it did so recently, and its
  // own reading has not ended): the worker then leaves the socket alone.
  static bool GameReads(CNetwork& net, uint32_t nowUs);
  // RecvMsg's own read, on an empty ring, when the game looks often: one
  // non-blocking read of the socket and the same split into the ring as the
  // worker's. True when packages went to the ring. Nothing here waits, logs
  // or records: a read that failed or found the end of the stream, and a
  // head the split cannot take, are left to the worker (woken), which ends
  // the transfer by the rules of its own read. Game's thread.
  static bool ReadFromGame(CNetwork& net, uint32_t nowUs);
  // Whether this look of RecvMsg at an empty ring (at nowUs, given back)
  // comes soon enough after the one before (or the worker has left the
  // reading to RecvMsg) for RecvMsg to read the socket itself. Game's thread.
  static bool LooksOften(CNetwork& net, uint32_t* nowUs);
  // The outcome of a read of the socket that returned n (code: the socket
  // library's code when n < 0): the bytes counted, or the failure recorded
  // and logged (none after a failed write: the failure stays the write's).
  // The bytes read (> 0), 0 when nothing was there, -1 when the transfer
  // ends. By the holder of the receive side; a failure by the worker only.
  static int ReadDone(CNetwork& net, int n, int code);
};

// RecvMsg reads the socket itself on an empty ring when its last look that
// found the ring empty was at most this many µs before (the game polls
// often: it then reads as a game polling its own socket does, without
// waiting for the worker to get a core), or while the worker has left the
// reading to it; a frame loop over many connections looks far less often
// and leaves the reading to the worker. The worker leaves the socket to
// RecvMsg for this long after RecvMsg's last read.
const uint32_t kGameReadLeaseUs = 500;

// What ended RecvMsg's own reading of the socket (CNetwork::m_nGameReadEnd).
enum GameRead : int {
  kGameReadOn = 0,        // it may read
  kGameReadFailed = 1,    // a read failed: the code is in m_nGameReadCode
  kGameReadHandBack = 2,  // the end of the stream or a bad head: the worker's own read and split find it again
};

}  // namespace cn::network
