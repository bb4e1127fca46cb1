/*
 * Two threads per direction move bytes from one socket to the other. The reading thread follows
 * package boundaries in Feed, and OnPackage or OnRaw, Emit and Push turn the bytes into queued
 * pieces with a due time; the writing thread takes them out in WriteLoop and sends them through
 * WritePiece, WriteSlice and SendAll. The queue and its two flags are shared under mutex_, the
 * counters are atomic, and each thread has its own view of the toxics. Connection::End records the
 * reason and wakes the threads, which notice it through stopping(); the sockets are closed in
 * Close after the threads are joined.
 */
#include "tools/relay/connection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cn/package.h"
#include "network/framing.h"

namespace cn::tool::relay {

namespace {

const long kWaitSliceUs = 10000;     // how often a waiting thread looks at the toxics and the end
const double kReorderWaitMs = 1000;  // a package held for reordering goes on alone after this

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Rounds to whole microseconds, so a fraction of a millisecond is kept: 0.25 ms adds 250 us.
Clock::time_point After(Clock::time_point t, double ms) {
  return t + std::chrono::microseconds(static_cast<int64_t>(std::llround(ms * 1000)));
}

std::string Ordinal(uint64_t n) { return "#" + std::to_string(n); }

}  // namespace

// ------------------------------------------------------------------ Link ----

Link::Link(Connection& conn, int direction, cn::platform::Socket src, cn::platform::Socket dst)
    : conn_(conn),
      dir_(direction),
      src_(src),
      dst_(dst),
      maxBody_(direction == kUpstream ? CS_CLT_MAX_BODY_LEN : CS_SVR_MAX_BODY_LEN) {}

// The times and the slicer's generator are set before the threads exist, so the threads can use
// them without a lock.
void Link::Start() {
  lastDue_ = Clock::now();
  nextFree_ = lastDue_;
  sliceDraw_ = Draw(StreamSeed(conn_.relay().Seed(), conn_.id(), dir_, "slicer"));
  reader_ = std::thread([this] { ReadLoop(); });
  writer_ = std::thread([this] { WriteLoop(); });
}

// Does not ask the threads to stop: unless both have run out by themselves, the connection must
// already be ending, or this blocks.
void Link::Join() {
  Wake();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

// The lock closes a gap: a writer that has just found stopping() false still holds mutex_ until it
// waits, so the notification cannot fall between its test and its wait.
void Link::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

DirectionCounts Link::Counts() const {
  DirectionCounts c;
  c.bytes = bytes_.load();
  c.packages = packages_.load();
  c.written = written_.load();
  c.faults = faults_.load();
  return c;
}

double Link::SinceStartMs(Clock::time_point t) const { return MsBetween(conn_.start(), t); }

// Rebuilds the view when the relay's version number has moved. The pointers in active point into
// the list that v.toxics keeps alive, so no Toxic pointer may be kept across a call. The version
// is read before the list, so a change between the two is picked up by the next call.
void Link::Refresh(View& v) {
  const uint64_t version = conn_.relay().ToxicsVersion();
  if (version == v.version) return;
  v.version = version;
  v.toxics = conn_.relay().Toxics();
  v.active.clear();
  const Clock::time_point now = Clock::now();
  for (const Toxic& t : *v.toxics) {
    if (t.type == ToxicType::kRefuse || t.stream != dir_) continue;
    if (t.connection != 0 && t.connection != conn_.id()) continue;
    // Holds are kept by serial across rebuilds: adding another toxic does not restart this one's
    // clock, its count of packages or its draws. Whether it applies is decided once, when this
    // view first meets it.
    auto it = v.holds.find(t.serial);
    if (it == v.holds.end()) {
      Hold h;
      const uint64_t seed = conn_.relay().Seed();
      h.draw = Draw(StreamSeed(seed, conn_.id(), dir_, t.name));
      // The toxicity has a generator of its own, so the reader's and the writer's views reach the
      // same answer for the same toxicity, and h.draw stays untouched by it.
      Draw chance(StreamSeed(seed, conn_.id(), dir_, t.name + "/toxicity"));
      h.applies = chance.Chance(t.toxicity);
      h.since = now;
      // With an interval of 1000 the first spike begins 500 to 1500 ms from now.
      if (t.type == ToxicType::kLagSpike) h.nextSpikeMs = SinceStartMs(now) + t.Get("interval") * (0.5 + h.draw.Unit());
      it = v.holds.emplace(t.serial, h).first;
    }
    if (it->second.applies) v.active.push_back(&t);
  }
}

bool Link::Any(const View& v, ToxicType type) const {
  for (const Toxic* t : v.active)
    if (t->type == type) return true;
  return false;
}

// Runs on the reading thread before each wait, so an idle link still ends within about one wait
// slice of the deadline. Time counts from when the reader first saw the toxic. A reset_peer or
// limit_time of 0 ends the connection at once, while a timeout of 0 never ends it and Feed just
// swallows the data.
bool Link::CheckDeadlines() {
  const Clock::time_point now = Clock::now();
  for (const Toxic* t : rv_.active) {
    Hold& h = HoldOf(rv_, t);
    const double ms = t->Get("timeout");
    switch (t->type) {
      case ToxicType::kResetPeer:
        if (now >= After(h.since, ms)) {
          ++faults_;
          conn_.End(Ending::kReset, t->name);
          return true;
        }
        break;
      case ToxicType::kLimitTime:
        if (now >= After(h.since, ms)) {
          ++faults_;
          conn_.End(Ending::kClose, t->name);
          return true;
        }
        break;
      case ToxicType::kTimeout:
        if (ms > 0 && now >= After(h.since, ms)) {
          ++faults_;
          conn_.End(Ending::kClose, t->name);
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

void Link::ReadLoop() {
  std::vector<uint8_t> buf(256 * 1024);
  while (!conn_.stopping()) {
    Refresh(rv_);
    if (CheckDeadlines()) break;
    // Needed on every turn, as a held package or an unfilled batch has to go out by time even when
    // no more bytes arrive.
    FlushHeld(false);
    const int ready = cn::platform::SocketWaitReadable(src_, kWaitSliceUs);
    if (ready == 0) continue;
    int n = ready < 0 ? -1 : cn::platform::SocketRecv(src_, buf.data(), static_cast<int>(buf.size()));
    if (n < 0) {
      if (ready > 0 && cn::platform::SocketErrorIsWouldBlock(cn::platform::SocketLastError())) continue;
      // A reset (or any failure) of one end is passed on to the other.
      conn_.End(Ending::kReset, dir_ == kUpstream ? "the client reset" : "the server reset");
      break;
    }
    if (n == 0) {
      // The order matters at the end of the stream: first the held packages, then an unfinished
      // package as plain bytes, then the end marker. The marker takes lastDue_ so that it cannot
      // overtake delayed bytes.
      FlushHeld(true);
      if (!pkg_.empty()) OnRaw(pkg_.data(), pkg_.size());
      pkg_.clear();
      Piece end;
      end.eof = true;
      end.due = lastDue_;
      Push(std::move(end));
      break;
    }
    bytes_ += static_cast<uint64_t>(n);
    // The wait may have lasted a whole slice, so the toxics are looked up again before the bytes
    // are judged by them.
    Refresh(rv_);
    Feed(buf.data(), static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock and last, so a writer that finds the queue empty and this flag true knows
  // that nothing more will come.
  readerEnded_ = true;
  cv_.notify_all();
}

void Link::Feed(const uint8_t* data, size_t n) {
  if (Any(rv_, ToxicType::kTimeout)) {
    // Nothing passes; the stream cannot be read as packages any more.
    ++faults_;
    raw_ = true;
    return;
  }
  // The reader may write by itself only if no earlier byte is still held, gathered, queued or
  // being written, or the new bytes would overtake it. Only the reader fills the queue, so the
  // answer still holds after the lock is released. It also keeps the two threads from sending on
  // dst_ at once.
  bool direct = rv_.active.empty() && !collecting_ && !reorderHeld_ && coalesced_ == 0;
  if (direct) {
    std::lock_guard<std::mutex> lock(mutex_);
    direct = queue_.empty() && !writerBusy_;
  }
  if (direct && !SendAll(data, n)) return;

  // The framing is followed in either case, for the counts and so that a
  // toxic that comes later finds the package boundaries.
  std::vector<uint8_t> rawRun;
  // In direct mode the bytes have already gone out, and the loop below only counts packages and
  // tracks boundaries.
  auto raw = [&](const uint8_t* p, size_t k) {
    if (!direct) rawRun.insert(rawRun.end(), p, p + k);
  };
  size_t i = 0;
  while (i < n) {
    if (raw_) {
      raw(data + i, n - i);
      break;
    }
    if (headHave_ < sizeof head_) {
      if (headHave_ == 0) {
        // Decided at a package's first byte. If that byte went out directly, the rest follows as
        // raw bytes even when a toxic has arrived since, and package faults begin with the next
        // package.
        collecting_ = !direct;
        pkg_.clear();
      }
      const size_t take = std::min(sizeof head_ - headHave_, n - i);
      std::memcpy(head_ + headHave_, data + i, take);
      if (collecting_)
        pkg_.insert(pkg_.end(), data + i, data + i + take);
      else
        raw(data + i, take);
      headHave_ += take;
      i += take;
      // The lengths are judged as soon as their bytes are here (the rest
      // of a partial head read as zeros), so that a stream of another kind
      // is known at its first bytes and never waits for 16.
      uint8_t judged[sizeof head_] = {};
      // Bytes are taken in pairs: with 3 bytes of the head here only 2 are judged, since half a
      // field would give a false length.
      std::memcpy(judged, head_, headHave_ >= 4 ? 4 : headHave_ >= 2 ? 2 : 0);
      int len = 0;
      const bool bad = headHave_ >= 2 &&
                       cn::network::JudgeWireHead(judged, static_cast<int>(maxBody_), &len) != NETWORK_ERR_NONE;
      if (!bad && headHave_ < sizeof head_) break;
      if (bad) {
        // Not the game's framing (the account service's stream, or a bad
        // head sent on purpose): passed on as bytes from here on.
        raw_ = true;
        // pkg_ may hold bytes from earlier reads that have not been sent, so they go into the raw
        // run first. The next turn of the loop adds the rest of this read.
        if (collecting_) raw(pkg_.data(), pkg_.size());
        collecting_ = false;
        pkg_.clear();
        continue;
      }
      tagCSPkgHead head;
      std::memcpy(&head, head_, sizeof head);
      cn::network::HeadToHost(&head);
      pkgId_ = head.shMsgID;
      remain_ = head.wBodyLen;
    } else {
      const size_t take = std::min(remain_, n - i);
      if (collecting_)
        pkg_.insert(pkg_.end(), data + i, data + i + take);
      else
        raw(data + i, take);
      remain_ -= take;
      i += take;
    }
    // Tested after both branches because a package with an empty body is complete as soon as its
    // head is.
    if (headHave_ == sizeof head_ && remain_ == 0) {
      ++packages_;
      headHave_ = 0;
      if (collecting_) {
        collecting_ = false;
        // These bytes came before the package, for example the tail of one that began in direct
        // mode, so they must be queued before it.
        if (!rawRun.empty()) {
          OnRaw(rawRun.data(), rawRun.size());
          rawRun.clear();
        }
        OnPackage(std::move(pkg_), pkgId_);
        pkg_ = std::vector<uint8_t>();
      }
    }
  }
  if (!rawRun.empty()) OnRaw(rawRun.data(), rawRun.size());
}

void Link::OnRaw(const uint8_t* data, size_t n) {
  Piece p;
  p.bytes.assign(data, data + n);
  Emit(std::move(p), false);
}

// First collects what all matching toxics want, then carries it out. A drop wins over hold,
// reorder and duplicate, while inverted bytes and a split travel with the piece.
void Link::OnPackage(std::vector<uint8_t> pkg, int16_t id) {
  Piece p;
  p.bytes = std::move(pkg);
  bool drop = false, duplicate = false, reorder = false;
  double holdMs = 0;
  for (const Toxic* t : rv_.active) {
    if (!t->PackageAware() || t->type == ToxicType::kPkgCoalesce) continue;
    Hold& h = HoldOf(rv_, t);
    const int wantId = static_cast<int>(t->Get("id"));
    if (wantId >= 0 && id != wantId) continue;
    // Counts the packages that pass the id filter. With id 7 and nth 3 the toxic acts on the third
    // package of id 7 since the reader first saw it, and on no other; nth 0 acts on every match.
    ++h.matched;
    const uint64_t nth = static_cast<uint64_t>(t->Get("nth"));
    if (nth != 0 && h.matched != nth) continue;
    std::string what;
    switch (t->type) {
      case ToxicType::kPkgDrop:
        drop = true;
        what = "dropped";
        break;
      case ToxicType::kPkgDuplicate:
        duplicate = true;
        what = "duplicated";
        break;
      case ToxicType::kPkgReorder:
        reorder = true;
        what = "held to pass after the next package";
        break;
      case ToxicType::kPkgHold:
        holdMs += t->Get("duration");
        what = "held " + std::to_string(static_cast<long>(t->Get("duration"))) + " ms";
        break;
      case ToxicType::kPkgCorrupt: {
        // The offset counts from the start of the body, while the split position below counts from
        // the start of the head. A package too short for either passes unchanged and adds no
        // fault.
        const size_t at = sizeof(tagCSPkgHead) + static_cast<size_t>(t->Get("offset"));
        if (at >= p.bytes.size()) continue;
        p.bytes[at] = static_cast<uint8_t>(~p.bytes[at]);
        what = "body byte " + std::to_string(at - sizeof(tagCSPkgHead)) + " inverted";
        break;
      }
      case ToxicType::kPkgSplit: {
        const size_t at = static_cast<size_t>(t->Get("at"));
        if (at >= p.bytes.size()) continue;
        p.split = at;
        p.splitGapMs = t->Get("gap");
        // Every package split is one fault, but only the first is told.
        if (h.matched > 1 && nth == 0) {
          ++faults_;
          fingerprint_.Add(static_cast<uint64_t>(t->type) * 1000003u + pieceIndex_);
          continue;
        }
        what = "split at byte " + std::to_string(at) + " (and every later one)";
        break;
      }
      default:
        continue;
    }
    ++faults_;
    // Ties the kind of fault to the position in the stream: type 2 at piece 5 adds 2000011. No
    // clock time goes in, so equal runs can give equal fingerprints.
    fingerprint_.Add(static_cast<uint64_t>(t->type) * 1000003u + pieceIndex_);
    conn_.relay().Print("connection " + std::to_string(conn_.id()) + " " + StreamName(dir_) + ": " + t->name +
                        ": package " + std::to_string(id) + " " + Ordinal(h.matched) + " " + what);
  }
  if (drop) return;
  if (holdMs > 0) {
    // Held where it stands: the bytes behind it wait too.
    const Clock::time_point until = After(Clock::now(), holdMs);
    // Emit lets no piece be due before lastDue_, so raising it delays this package and all that
    // follow. Two holds of 200 and 300 ms add up to 500.
    if (until > lastDue_) lastDue_ = until;
  }
  // Only one package is held at a time. If A, B, C and D all match, A waits, B passes and releases
  // A, then C waits for D: the order sent is B, A, D, C.
  if (reorder && !reorderHeld_) {
    reorderHeld_.reset(new Piece(std::move(p)));
    reorderSince_ = Clock::now();
    return;
  }
  if (duplicate) {
    // Copied before p is moved away. Each of the two goes through Emit, so each draws its own
    // delay and counts towards a batch.
    Piece copy;
    copy.bytes = p.bytes;
    copy.split = p.split;
    copy.splitGapMs = p.splitGapMs;
    Emit(std::move(p), true);
    Emit(std::move(copy), true);
  } else {
    Emit(std::move(p), true);
  }
  if (reorderHeld_) {
    // Taken out of reorderHeld_ before the call, because Emit can reach FlushHeld, which would
    // look at the same package.
    std::unique_ptr<Piece> held = std::move(reorderHeld_);
    Emit(std::move(*held), true);
  }
}

// Batches packages if asked to, then works out when the piece is due. It runs on the reading
// thread, which owns the state used here.
void Link::Emit(Piece p, bool isPackage) {
  const Toxic* coalesce = nullptr;
  for (const Toxic* t : rv_.active)
    if (t->type == ToxicType::kPkgCoalesce) coalesce = t;
  if (coalesce && isPackage) {
    if (coalesced_ == 0) coalesceSince_ = Clock::now();
    coalesce_.insert(coalesce_.end(), p.bytes.begin(), p.bytes.end());
    // With a count of 3 the first two packages stop here, and the third sends all three as one
    // piece. The merged piece carries no split from its members.
    if (++coalesced_ < static_cast<size_t>(coalesce->Get("count"))) return;
    ++faults_;
    conn_.relay().Print("connection " + std::to_string(conn_.id()) + " " + StreamName(dir_) + ": " + coalesce->name +
                        ": " + std::to_string(coalesced_) + " packages in one write");
    Piece merged;
    merged.bytes.swap(coalesce_);
    coalesced_ = 0;
    p = std::move(merged);
  } else if (coalesced_ > 0) {
    // A piece that does not join the batch must not overtake it, so the batch goes first.
    // FlushHeld empties it before calling back into Emit, which ends the recursion.
    FlushHeld(true);
  }

  const Clock::time_point now = Clock::now();
  double delayMs = 0;
  for (const Toxic* t : rv_.active) {
    Hold& h = HoldOf(rv_, t);
    if (t->type == ToxicType::kLatency) {
      const double jitter = t->Get("jitter");
      // Latency 100 with jitter 20 gives 80 to 120 ms. When the jitter is larger than the latency,
      // a negative result counts as no delay.
      double d = t->Get("latency") + (jitter > 0 ? (h.draw.Unit() * 2 - 1) * jitter : 0);
      delayMs += d > 0 ? d : 0;
    } else if (t->type == ToxicType::kLoss && h.draw.Chance(t->Get("probability"))) {
      ++faults_;
      delayMs += t->Get("penalty");
    }
  }
  const int64_t delayUs = static_cast<int64_t>(std::llround(delayMs * 1000));
  fingerprint_.Add(pieceIndex_++);
  fingerprint_.Add(static_cast<uint64_t>(delayUs));
  Clock::time_point due = now + std::chrono::microseconds(delayUs);
  // If a piece read at 0 ms is due at 120 and the next, read at 10 ms, draws a delay of 80, the
  // second is raised from 90 to 120.
  if (due < lastDue_) due = lastDue_;  // the stream keeps its order
  lastDue_ = due;
  p.due = due;
  Push(std::move(p));
}

void Link::Push(Piece p) {
  for (const Toxic* t : rv_.active) {
    if (t->type != ToxicType::kLimitData || p.eof) continue;
    Hold& h = HoldOf(rv_, t);
    const uint64_t limit = static_cast<uint64_t>(t->Get("bytes"));
    // With a limit of 1000 and 900 bytes already passed, a piece of 300 is cut to 100 and marked
    // to close. Reaching the limit exactly closes too. The min keeps the subtraction from wrapping
    // when the limit was lowered below what has passed.
    if (h.bytes + p.bytes.size() >= limit) {
      p.bytes.resize(static_cast<size_t>(limit - std::min(limit, h.bytes)));
      p.close = true;
      ++faults_;
    }
    h.bytes += p.bytes.size();
  }
  // Read now, because p is moved into the queue below.
  const bool close = p.close;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(p));
    cv_.notify_all();
  }
  if (close) raw_ = true;  // nothing more passes; the writer ends the connection
}

// Releases what the reader keeps back: everything if all is set, else what has waited long enough
// or whose toxic is no longer in force. The pieces go to Emit as non-packages so that they are not
// batched again.
void Link::FlushHeld(bool all) {
  const Clock::time_point now = Clock::now();
  if (reorderHeld_ && (all || !Any(rv_, ToxicType::kPkgReorder) || MsBetween(reorderSince_, now) >= kReorderWaitMs)) {
    std::unique_ptr<Piece> held = std::move(reorderHeld_);
    Emit(std::move(*held), false);
  }
  if (coalesced_ > 0) {
    const Toxic* coalesce = nullptr;
    for (const Toxic* t : rv_.active)
      if (t->type == ToxicType::kPkgCoalesce) coalesce = t;
    if (all || !coalesce || MsBetween(coalesceSince_, now) >= coalesce->Get("wait")) {
      Piece merged;
      merged.bytes.swap(coalesce_);
      coalesced_ = 0;
      Emit(std::move(merged), false);
    }
  }
}

// Sleeps in steps of at most 5 ms so that an ending connection is noticed soon. False means that
// the connection is ending, and callers give up the rest of their work.
bool Link::SleepUntil(Clock::time_point t) {
  for (;;) {
    if (conn_.stopping()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= t) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(t - now, std::chrono::milliseconds(5)));
  }
}

// Used by the reader in direct mode and by the writer otherwise. False means the connection is
// ending, possibly with part of the data sent.
bool Link::SendAll(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (conn_.stopping()) return false;
    const int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
    const int k = cn::platform::SocketSend(dst_, p, chunk);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      written_ += static_cast<uint64_t>(k);
      continue;
    }
    if (k < 0 && !cn::platform::SocketErrorIsWouldBlock(cn::platform::SocketLastError())) {
      conn_.End(Ending::kReset, dir_ == kUpstream ? "the server's end failed" : "the client's end failed");
      return false;
    }
    // The socket took nothing this time; the wait is bounded so that stopping() is looked at
    // again.
    cn::platform::SocketWaitWritable(dst_, kWaitSliceUs);
  }
  return true;
}

void Link::WaitWhileStalled() {
  for (;;) {
    if (conn_.stopping()) return;
    Refresh(wv_);
    const Clock::time_point now = Clock::now();
    bool stalled = false;
    for (const Toxic* t : wv_.active) {
      Hold& h = HoldOf(wv_, t);
      if (t->type == ToxicType::kStall) {
        const double d = t->Get("duration");
        // A duration of 0 stalls until the toxic is removed. The counted flag makes one stall one
        // fault, however often the loop turns.
        if (d == 0 || now < After(h.since, d)) {
          stalled = true;
          if (!h.counted) {
            h.counted = true;
            ++faults_;
          }
        }
      } else if (t->type == ToxicType::kLagSpike) {
        const double ms = SinceStartMs(now);
        const double duration = t->Get("duration");
        // Steps over spikes that went by while nothing was being written. A spike at 1000 lasting
        // 200 holds writes from 1000 up to 1200 ms; with an interval of 1000 the next begins
        // between 1500 and 2500.
        while (ms >= h.nextSpikeMs + duration) {
          h.nextSpikeMs += t->Get("interval") * (0.5 + h.draw.Unit());
          h.counted = false;
        }
        if (ms >= h.nextSpikeMs) {
          stalled = true;
          if (!h.counted) {
            h.counted = true;
            ++faults_;
          }
        }
      }
    }
    if (!stalled) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The toxics are looked at again for every slice, so a change takes effect in the middle of a
// piece. If several toxics of one kind are active, the last in the list counts.
bool Link::WriteSlice(const uint8_t* p, size_t n) {
  while (n > 0) {
    WaitWhileStalled();
    if (conn_.stopping()) return false;
    const Toxic* bandwidth = nullptr;
    const Toxic* slicer = nullptr;
    for (const Toxic* t : wv_.active) {
      if (t->type == ToxicType::kBandwidth) bandwidth = t;
      if (t->type == ToxicType::kSlicer) slicer = t;
    }
    size_t k = n;
    if (slicer) {
      const int64_t avg = static_cast<int64_t>(slicer->Get("average_size"));
      const int64_t var = static_cast<int64_t>(slicer->Get("size_variation"));
      // An average of 100 with a variation of 20 gives 80 to 120 bytes, but at least 1, so the
      // loop moves on, and at most what is left.
      k = std::min(n, static_cast<size_t>(std::max<int64_t>(1, sliceDraw_.Between(avg - var, avg + var))));
    }
    double rate = 0;  // bytes a second
    if (bandwidth) {
      rate = bandwidth->Get("rate") * 1000;
      // Pieces of at most 10 ms of the rate, so that the pace is even.
      k = std::min(k, static_cast<size_t>(std::max(1.0, rate / 100)));
      const Clock::time_point now = Clock::now();
      // Idle time is not saved up: without this a quiet link could later send a burst above the
      // rate.
      if (nextFree_ < now) nextFree_ = now;
      if (!SleepUntil(nextFree_)) return false;
    }
    if (!SendAll(p, k)) return false;
    if (bandwidth) nextFree_ = After(nextFree_, static_cast<double>(k) * 1000 / rate);
    p += k;
    n -= k;
    if (slicer && n > 0 && slicer->Get("delay") > 0 &&
        !SleepUntil(Clock::now() + std::chrono::microseconds(static_cast<int64_t>(slicer->Get("delay")))))
      return false;
  }
  return true;
}

bool Link::WritePiece(const Piece& p) {
  // The size is checked again because limit_data may have cut the piece to before its split point.
  if (p.split > 0 && p.split < p.bytes.size()) {
    if (!WriteSlice(p.bytes.data(), p.split)) return false;
    if (!SleepUntil(After(Clock::now(), p.splitGapMs))) return false;
    return WriteSlice(p.bytes.data() + p.split, p.bytes.size() - p.split);
  }
  return WriteSlice(p.bytes.data(), p.bytes.size());
}

void Link::WriteLoop() {
  for (;;) {
    Piece p;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (conn_.stopping()) return;
        if (!queue_.empty()) {
          // Due times never fall along the queue, so the front piece is the next to go and waiting
          // for it alone is enough.
          const Clock::time_point due = queue_.front().due;
          if (due <= Clock::now()) break;
          cv_.wait_until(lock, due);
          continue;
        }
        // Looked at only when the queue is empty, so pieces queued before the reader ended are
        // still written.
        if (readerEnded_) return;
        cv_.wait_for(lock, std::chrono::milliseconds(50));
      }
      p = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the removal, or the reader could see an empty queue and send
      // directly ahead of this piece.
      writerBusy_ = true;
    }
    if (p.eof) {
      // This path does not pass through WriteSlice, so the view is refreshed here to find a
      // slow_close added since the last write.
      Refresh(wv_);
      for (const Toxic* t : wv_.active)
        if (t->type == ToxicType::kSlowClose) {
          ++faults_;
          if (!SleepUntil(After(Clock::now(), t->Get("delay")))) return;
        }
      WaitWhileStalled();
      // The end of the sender's stream, passed on as the end of ours: the
      // other direction goes on (a half-close).
      cn::platform::SocketShutdown(dst_, 1);
      done_ = true;
      return;
    }
    const bool ok = WritePiece(p);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writerBusy_ = false;
    }
    if (!ok) return;
    if (p.close) {
      conn_.End(Ending::kClose, "limit_data_" + std::string(StreamName(dir_)));
      return;
    }
  }
}

// ------------------------------------------------------------ Connection ----

Connection::Connection(Relay& relay, uint64_t id, cn::platform::Socket client, cn::platform::Socket server,
                       std::string peer)
    : relay_(relay), id_(id), client_(client), server_(server), peer_(std::move(peer)), start_(Clock::now()) {
  links_[kUpstream].reset(new Link(*this, kUpstream, client, server));
  links_[kDownstream].reset(new Link(*this, kDownstream, server, client));
}

// Close joins the link threads, so a connection must not be destroyed from one of them.
Connection::~Connection() { Close(); }

void Connection::Start() {
  links_[kUpstream]->Start();
  links_[kDownstream]->Start();
}

void Connection::WakeAll() {
  links_[0]->Wake();
  links_[1]->Wake();
}

// Only the first caller gets past the exchange and writes the reason and the time; later ones just
// wake the threads. It joins nothing, so the link threads can call it themselves.
void Connection::End(Ending how, const std::string& why) {
  int none = static_cast<int>(Ending::kNone);
  if (ending_.compare_exchange_strong(none, static_cast<int>(how))) {
    std::lock_guard<std::mutex> lock(whyMutex_);
    why_ = why;
    end_ = Clock::now();
  }
  WakeAll();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  // Makes stopping() true before the joins, without which a thread still waiting for traffic would
  // keep Join from returning.
  if (!Ended()) End(Ending::kClose, "both ends closed");
  links_[0]->Join();
  links_[1]->Join();
  if (ending_.load() == static_cast<int>(Ending::kReset)) {
    cn::platform::SocketAbort(client_);
    cn::platform::SocketAbort(server_);
  } else {
    cn::platform::SocketClose(client_);
    cn::platform::SocketClose(server_);
  }
}

// Call it after Close: the fingerprints, the reason and the end time are read here without a lock.
std::string Connection::EndLine() const {
  const DirectionCounts up = links_[kUpstream]->Counts();
  const DirectionCounts down = links_[kDownstream]->Counts();
  char line[512];
  // The inner mix makes the directions count differently, so swapping the two values changes the
  // result and equal ones do not cancel out.
  const uint64_t timing = Mix64(links_[0]->FingerprintValue() ^ Mix64(links_[1]->FingerprintValue()));
  std::snprintf(line, sizeof line,
                "connection %llu from %s ended after %.3f s (%s%s): up %llu bytes %llu packages, down %llu bytes "
                "%llu packages, faults %llu, timing %016llx",
                static_cast<unsigned long long>(id_), peer_.c_str(), MsBetween(start_, end_) / 1000,
                ending_.load() == static_cast<int>(Ending::kReset) ? "reset: " : "", why_.c_str(),
                static_cast<unsigned long long>(up.bytes), static_cast<unsigned long long>(up.packages),
                static_cast<unsigned long long>(down.bytes), static_cast<unsigned long long>(down.packages),
                static_cast<unsigned long long>(up.faults + down.faults), static_cast<unsigned long long>(timing));
  return line;
}

// Can be called while traffic flows, as it reads constant members and atomic counters.
nlohmann::json Connection::Json() const {
  nlohmann::json j = {
      {"id", id_}, {"client", peer_}, {"age_ms", static_cast<int64_t>(MsBetween(start_, Clock::now()))}};
  for (int d : {kUpstream, kDownstream}) {
    const DirectionCounts c = links_[d]->Counts();
    j[StreamName(d)] = {{"bytes", c.bytes}, {"packages", c.packages}, {"written", c.written}, {"faults", c.faults}};
  }
  return j;
}

}  // namespace cn::tool::relay
