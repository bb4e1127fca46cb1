#pragma once
// One relayed connection: the client's socket, the upstream's, and a link
// per direction. A link has a reader, which cuts what it reads into pieces
// (whole packages while the stream parses as the game's packages, else what
// one read gave), applies the faults that decide about pieces (delays,
// package faults) and queues them with the moment each is due, and a
// writer, which writes each piece when it is due, through the faults that
// shape writes (stall, bandwidth, slicer). While no toxic is in force the
// reader writes at once itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/relay/draw.h"
#include "tools/relay/relay.h"

namespace cn::tool::relay {

// How a connection ends.
enum class Ending { kNone, kClose, kReset };

class Connection;

class Link {
 public:
  Link(Connection& conn, int direction, cn::platform::Socket src, cn::platform::Socket dst);
  void Start();
  void Join();
  void Wake();
  bool Done() const { return done_.load(); }
  DirectionCounts Counts() const;
  uint64_t FingerprintValue() const { return fingerprint_.Value(); }

 private:
  struct Piece {
    std::vector<uint8_t> bytes;
    Clock::time_point due;
    size_t split = 0;  // write in two parts at this byte (0: one)
    double splitGapMs = 0;
    bool eof = false;    // the sender ended its stream: pass the end on
    bool close = false;  // end the connection once written (limit_data)
  };
  // What one side (reader or writer) keeps about a toxic on this link.
  struct Hold {
    bool applies = false;
    Clock::time_point since;
    uint64_t matched = 0;
    Draw draw;
    bool counted = false;
    double nextSpikeMs = 0;  // lag_spike: from the link's start
    uint64_t bytes = 0;      // limit_data
  };
  struct View {
    uint64_t version = 0;
    std::shared_ptr<const ToxicList> toxics;
    std::vector<const Toxic*> active;  // of this direction and connection, in force here
    std::map<uint64_t, Hold> holds;
  };

  void ReadLoop();
  void WriteLoop();
  void Refresh(View& v);
  Hold& HoldOf(View& v, const Toxic* t) { return v.holds[t->serial]; }
  bool Any(const View& v, ToxicType t) const;
  bool CheckDeadlines();
  void Feed(const uint8_t* data, size_t n);
  void OnPackage(std::vector<uint8_t> pkg, int16_t id);
  void OnRaw(const uint8_t* data, size_t n);
  void Emit(Piece p, bool isPackage);
  void Push(Piece p);
  void FlushHeld(bool all);
  bool SendAll(const uint8_t* p, size_t n);
  bool WritePiece(const Piece& p);
  bool WriteSlice(const uint8_t* p, size_t n);
  void WaitWhileStalled();
  bool SleepUntil(Clock::time_point t);
  double SinceStartMs(Clock::time_point t) const;

  Connection& conn_;
  const int dir_;
  const cn::platform::Socket src_, dst_;
  const size_t maxBody_;
  std::thread reader_, writer_;
  std::atomic<bool> done_{false};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Piece> queue_;
  bool writerBusy_ = false;
  bool readerEnded_ = false;

  std::atomic<uint64_t> bytes_{0}, packages_{0}, written_{0}, faults_{0};

  // The reader's own.
  View rv_;
  bool raw_ = false;
  uint8_t head_[16];
  size_t headHave_ = 0;
  size_t remain_ = 0;        // body bytes of the current package still to come
  bool collecting_ = false;  // the current package is gathered whole
  std::vector<uint8_t> pkg_;
  int16_t pkgId_ = 0;
  uint64_t pieceIndex_ = 0;
  Clock::time_point lastDue_;
  std::unique_ptr<Piece> reorderHeld_;
  Clock::time_point reorderSince_;
  std::vector<uint8_t> coalesce_;
  size_t coalesced_ = 0;
  Clock::time_point coalesceSince_;
  Fingerprint fingerprint_;

  // The writer's own.
  View wv_;
  Clock::time_point nextFree_;  // bandwidth: when the next byte may go
  Draw sliceDraw_;
};

class Connection {
 public:
  Connection(Relay& relay, uint64_t id, cn::platform::Socket client, cn::platform::Socket server, std::string peer);
  ~Connection();
  void Start();
  // Asks the connection to end; the first reason given is the one kept.
  void End(Ending how, const std::string& why);
  bool Ended() const { return ending_.load() != static_cast<int>(Ending::kNone); }
  // True once both directions have passed their end of stream on.
  bool BothDone() const { return links_[0]->Done() && links_[1]->Done(); }
  // Joins the threads and closes both sockets as the ending says.
  void Close();
  // The line printed when the connection has ended.
  std::string EndLine() const;
  nlohmann::json Json() const;

  Relay& relay() { return relay_; }
  uint64_t id() const { return id_; }
  Clock::time_point start() const { return start_; }
  bool stopping() const { return ending_.load() != static_cast<int>(Ending::kNone); }
  DirectionCounts Counts(int dir) const { return links_[dir]->Counts(); }
  void WakeAll();

 private:
  Relay& relay_;
  const uint64_t id_;
  const cn::platform::Socket client_, server_;
  const std::string peer_;
  const Clock::time_point start_;
  Clock::time_point end_;
  std::unique_ptr<Link> links_[2];
  std::atomic<int> ending_{static_cast<int>(Ending::kNone)};
  std::mutex whyMutex_;
  std::string why_;
  bool closed_ = false;
};

}  // namespace cn::tool::relay
