#pragma once
// The game service: listens on a loopback port and serves every client
// connection on a thread of its own with a GameSession.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tools/refserver/game_session.h"
#include "tools/refserver/listener.h"
#include "tools/refserver/options.h"

namespace cn::tool::refserver {

class GameService {
 public:
  // trace receives the trace lines of every session (with --trace); by
  // default they go to standard output.
  explicit GameService(GameOptions opt, LineSink trace = nullptr);
  ~GameService();
  GameService(const GameService&) = delete;
  GameService& operator=(const GameService&) = delete;

  // Listens and starts accepting on a thread. False with a reason.
  bool Start(std::string* err);
  // The port listened on (after Start).
  uint16_t Port() const { return listener_.Port(); }
  // Stops accepting, ends every session and waits for their threads.
  void Stop();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(cn::platform::Socket s, Worker* w);
  void ReapFinished();

  GameOptions opt_;
  LineSink trace_;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::mutex mutex_;  // guards workers_ and sockets_
  std::list<std::unique_ptr<Worker>> workers_;
  std::set<cn::platform::Socket> sockets_;  // open sessions, shut down by Stop
};

// Writes a line to standard output and flushes it, one line at a time across
// threads.
void PrintLine(const std::string& line);

}  // namespace cn::tool::refserver
