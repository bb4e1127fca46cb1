/*
 * Serves one client on the calling thread: Run loads the codec, sends the greeting, then reads
 * bytes, splits them into packages and answers each one. Replies gather in out_ and are written by
 * Flush, so a key change takes effect exactly between the messages queued before and after it. A
 * false from Greet, Handle, RunAction or ApplyFault travels up to Run and ends the connection.
 */
#include "tools/refserver/game_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "tools/common/hex.h"
#include "tools/refserver/cipher_rules.h"

namespace cn::tool::refserver {

namespace {

const int16_t kPingId = 1;
const int16_t kGameKeyId = 1028;
// A plain (never encrypted) id for the packages of the fault modes.
const int16_t kFaultId = 1022;
// The key fills bytes 8..23 of the 1028 record, so a record that carries one has at least 24
// bytes.
const size_t kKeyOffset = 8;
// Queued bytes are written once this many have gathered.
const size_t kFlushAt = 64 * 1024;
// 50 ms: the longest a session with a quiet client waits before it looks at stop_ again.
const long kWaitUs = 50 * 1000;

void RandomKey(uint8_t key[16]) {
  std::random_device rd;
  for (int i = 0; i < 16; i += 4) {
    uint32_t v = rd();
    std::memcpy(key + i, &v, 4);
  }
}

}  // namespace

GameSession::GameSession(const GameOptions& opt, cn::platform::Socket s, const std::atomic<bool>& stop, LineSink trace)
    : opt_(opt), sock_(s), stop_(stop), trace_(std::move(trace)) {
  if (opt_.capture) flow_ = opt_.capture->Begin(sock_);
}

GameSession::~GameSession() {
  if (opt_.capture) opt_.capture->End(flow_);
  cn::platform::SocketClose(sock_);
}

void GameSession::Trace(const std::string& line) {
  if (opt_.trace && trace_) trace_(line);
}

void GameSession::Note(const std::string& text) { std::fprintf(stderr, "cn-refserver: %s\n", text.c_str()); }

void GameSession::QueueBytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }

void GameSession::Queue(int16_t id, const std::vector<uint8_t>& body) {
  AppendPackage(out_, id, body.data(), body.size());
}

// A send may take only part of the queue: with 100 bytes queued and 60 taken, the next turn offers
// the 40 from offset 60. The capture gets just the bytes the socket took. A failed send discards
// the rest.
bool GameSession::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    int n = cn::platform::SocketSend(sock_, out_.data() + done, static_cast<int>(out_.size() - done));
    if (n <= 0) {
      out_.clear();
      return false;
    }
    if (opt_.capture) opt_.capture->Data(flow_, false, out_.data() + done, static_cast<size_t>(n));
    done += static_cast<size_t>(n);
  }
  out_.clear();
  return true;
}

void GameSession::Run() {
  std::string err;
  if (!codec_.Load(opt_.description, opt_.protoVersion, &err)) {
    Note(err);
    return;
  }
  codec_.SetStrictKeys(opt_.strictKeys);
  if (opt_.fault == Fault::kSilent) {
    Silent();
    return;
  }
  if (opt_.fault == Fault::kSlowRead) cn::platform::SocketSetRecvBufferSize(sock_, 4096);
  if (!Greet()) return;
  std::vector<uint8_t> buf(65536);
  while (!stop_.load()) {
    int ready = cn::platform::SocketWaitReadable(sock_, kWaitUs);
    if (ready < 0) break;
    if (ready == 0) continue;
    // Slow reading begins once faultAfter messages have arrived; with 0 it applies from the first
    // read.
    bool slow = opt_.fault == Fault::kSlowRead && received_ >= opt_.faultAfter;
    size_t room = slow ? std::min(opt_.slowBytes, buf.size()) : buf.size();
    int n = cn::platform::SocketRecv(sock_, buf.data(), static_cast<int>(room));
    if (n <= 0) break;
    if (opt_.capture) opt_.capture->Data(flow_, true, buf.data(), static_cast<size_t>(n));
    splitter_.Append(buf.data(), static_cast<size_t>(n));
    // One read can hold several packages or a piece of one. Whole packages are handled here, and a
    // partial one stays in the splitter until more bytes arrive.
    for (;;) {
      WireHead head;
      std::vector<uint8_t> body;
      Splitter::Result r = splitter_.Next(&head, &body);
      if (r == Splitter::kNeedMore) break;
      // After a bad length the start of the next package is unknown, so the stream cannot be
      // picked up again.
      if (r != Splitter::kPackage) {
        Note(r == Splitter::kBadHeadLen ? "bad head length from the client; closing"
                                        : "body length over 16384 from the client; closing");
        Trace(r == Splitter::kBadHeadLen ? "bad-head" : "bad-body-len");
        return;
      }
      ++received_;
      // Replies queued before a close rule still go out, hence the Flush before leaving.
      if (!Handle(head, body)) {
        Flush();
        return;
      }
      // Checked after the message was handled: with faultAfter 3, the third message is answered
      // first and the fault follows it.
      if (!faultDone_ && received_ >= opt_.faultAfter && !ApplyFault()) return;
      if (out_.size() >= kFlushAt && !Flush()) return;
    }
    if (!Flush()) return;
    // With the defaults of 16 bytes and 20 ms this takes in at most about 800 bytes a second.
    if (slow) cn::platform::SleepMs(opt_.slowIntervalMs);
  }
}

// Reads and discards, so the client's sends keep succeeding while no answer comes. It ends when
// the client closes, the socket fails or stop_ is set.
void GameSession::Silent() {
  std::vector<uint8_t> buf(65536);
  while (!stop_.load()) {
    int ready = cn::platform::SocketWaitReadable(sock_, kWaitUs);
    if (ready < 0) return;
    if (ready == 0) continue;
    if (cn::platform::SocketRecv(sock_, buf.data(), static_cast<int>(buf.size())) <= 0) return;
  }
}

bool GameSession::Greet() {
  std::string err;
  if (opt_.sendKey) {
    uint8_t key[16];
    if (opt_.keyGiven)
      std::memcpy(key, opt_.key, 16);
    else
      RandomKey(key);
    // Zero-filled around the key: the default 24 bytes are 8 zeros and then the 16 key bytes. A
    // size under 24 would put the copy below past the end.
    std::vector<uint8_t> record(opt_.keyRecordSize, 0);
    std::memcpy(record.data() + kKeyOffset, key, 16);
    std::vector<uint8_t> body;
    // The key message goes out under the key in force before it.
    if (codec_.Outgoing(kGameKeyId, record, &body, &err)) {
      Queue(kGameKeyId, body);
      // Set only after the message was encoded and queued; if encoding fails, the session stays on
      // the earlier key.
      codec_.SetKey(key);
    } else {
      Note("no game key message: " + err);
    }
  }
  // No message has been received yet, so the actions run with id 0 and an empty record.
  for (const Action& a : opt_.script.onConnect)
    if (!RunAction(a, 0, {})) {
      Flush();
      return false;
    }
  if (!faultDone_ && opt_.faultAfter == 0 && !ApplyFault()) return false;
  return Flush();
}

bool GameSession::ApplyFault() {
  // Marked before the switch, so the fault happens once. Modes that act elsewhere, such as
  // slow-read, reach the default case and change nothing here.
  faultDone_ = true;
  uint8_t head[kHeadLen];
  switch (opt_.fault) {
    case Fault::kBadHead: {
      WireHead h = MakeHead(kFaultId, 0);
      h.headLen = 17;
      // Computed after headLen was altered, so the checksum matches and the head length is the
      // only thing wrong.
      h.checksum = ClientChecksum(h);
      WriteHead(h, head);
      QueueBytes(head, kHeadLen);
      return Flush();
    }
    case Fault::kLongBody: {
      WireHead h = MakeHead(kFaultId, 0);
      // One above the limit, 49,153, still fits in 16 bits. No body follows the head.
      h.bodyLen = static_cast<uint16_t>(kServerMaxBody + 1);
      h.checksum = ClientChecksum(h);
      WriteHead(h, head);
      QueueBytes(head, kHeadLen);
      return Flush();
    }
    case Fault::kCloseMid: {
      // The head and 10 of the 32 body bytes, then the end of the stream.
      std::vector<uint8_t> pkg;
      std::vector<uint8_t> body(32, 0xAB);
      AppendPackage(pkg, kFaultId, body.data(), body.size());
      QueueBytes(pkg.data(), kHeadLen + 10);
      Flush();
      // Comes after the Flush, because nothing can be sent once the sending side is shut.
      cn::platform::SocketShutdown(sock_, 1);
      return false;
    }
    default:
      return true;
  }
}

bool GameSession::Handle(const WireHead& head, const std::vector<uint8_t>& body) {
  // A wrong checksum is only traced; the message is still handled.
  if (head.checksum != ClientChecksum(head)) Trace("bad-checksum " + std::to_string(head.id));
  // Pings are answered before the codec and the script, so no rule sees id 1, not even one for any
  // message.
  if (head.id == kPingId) {
    // The answer carries the client's own tick back, so the client can
    // measure the round trip.
    Trace("ping " + cn::tool::ToHex(body));
    Queue(kPingId, body);
    return true;
  }
  std::vector<uint8_t> record;
  std::string why;
  // A message that cannot be opened is reported and skipped, but the connection goes on and the
  // message still counts in received_. The reason is either "old key", which gets the long
  // explanation, or words that complete "cannot ... message".
  if (!codec_.Incoming(head.id, body, &record, &why)) {
    if (why == "old key")
      Note("refused message " + std::to_string(head.id) +
           ": its body is sealed under the key in force before the game key message (1028) was sent "
           "(--strict-keys); the client sent it before it had installed the key");
    else
      Note("cannot " + why + " message " + std::to_string(head.id));
    Trace("reject " + std::to_string(head.id) + " " + why);
    return true;
  }
  Trace("recv " + std::to_string(head.id) + " " + cn::tool::ToHex(record));
  for (const Action& a : opt_.script.RulesFor(head.id))
    if (!RunAction(a, head.id, record)) return false;
  return true;
}

bool GameSession::RunAction(const Action& a, int16_t receivedId, const std::vector<uint8_t>& record) {
  std::string err;
  std::vector<uint8_t> body;
  switch (a.kind) {
    case Action::kDrop:
      return true;
    case Action::kClose:
      return false;
    case Action::kEcho: {
      // An action id of 0 means the received id: a rule for 5 answers with 5, or with 9 when it
      // says "as 9".
      int16_t id = a.id ? a.id : receivedId;
      if (codec_.Outgoing(id, record, &body, &err))
        Queue(id, body);
      else
        Note("cannot echo message " + std::to_string(id) + ": " + err);
      return true;
    }
    case Action::kSend:
      break;
  }
  // A working copy, since the repeat number is written into it while the script's own bytes stay
  // unchanged.
  std::vector<uint8_t> copy = a.bytes;
  for (uint32_t i = 0; i < a.times; ++i) {
    if (a.seqOffset >= 0) {
      // The repeat number, lowest byte first: i = 258 gives 02 01 00 00. The record must hold at
      // least seqOffset + 4 bytes.
      uint8_t le[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16),
                       static_cast<uint8_t>(i >> 24)};
      std::memcpy(copy.data() + a.seqOffset, le, 4);
    }
    // A raw body skips the codec and goes out as written; the comma expression makes ok true for
    // it.
    bool ok = a.rawBody ? (body = copy, true) : codec_.Outgoing(a.id, copy, &body, &err);
    if (!ok) {
      Note("cannot send message " + std::to_string(a.id) + ": " + err);
      return true;
    }
    if (a.rawBody && body.size() > kServerMaxBody) return true;
    Queue(a.id, body);
    // A key message changes the key for what follows it, as the greeting's
    // does: a server that changes its key in the middle of a stream.
    if (a.id == kGameKeyId && !a.rawBody && copy.size() >= kKeyOffset + 16) codec_.SetKey(copy.data() + kKeyOffset);
    // Keeps out_ from growing with a large times count, and the stop_ check below lets Stop cut a
    // long run short.
    if (out_.size() >= kFlushAt && !Flush()) return false;
    if (stop_.load()) return false;
  }
  return true;
}

}  // namespace cn::tool::refserver
