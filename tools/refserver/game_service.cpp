/*
 * Accepts clients on one thread and gives each a worker thread that runs a GameSession. The accept
 * thread, the workers and Stop share the worker list and the set of open sockets under mutex_,
 * while the accept loop and the sessions poll stop_. A worker sets done as its last step, and the
 * accept loop joins it on a later turn.
 */
#include "tools/refserver/game_service.h"

#include <cstdio>

namespace cn::tool::refserver {

void PrintLine(const std::string& line) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

GameService::GameService(GameOptions opt, LineSink trace)
    : opt_(std::move(opt)), trace_(trace ? std::move(trace) : LineSink(PrintLine)) {}

GameService::~GameService() { Stop(); }

bool GameService::Start(std::string* err) {
  // A description that cannot serve is refused before anyone connects.
  BodyCodec probe;
  if (!probe.Load(opt_.description, opt_.protoVersion, err)) return false;
  if (!listener_.Open(opt_.bindAddr, opt_.port, err)) return false;
  stop_.store(false);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void GameService::AcceptLoop() {
  while (!stop_.load()) {
    // The 50 ms limit lets the loop notice stop_ and join finished workers even when nobody
    // connects.
    cn::platform::Socket s = listener_.Accept(50 * 1000);
    ReapFinished();
    if (s == cn::platform::kInvalidSocket) continue;
    cn::platform::SocketSetNoDelay(s, true);
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.insert(s);
    workers_.emplace_back(new Worker);
    Worker* w = workers_.back().get();
    w->thread = std::thread([this, s, w] { Serve(s, w); });
  }
}

void GameService::Serve(cn::platform::Socket s, Worker* w) {
  {
    GameSession session(opt_, s, stop_, trace_);
    session.Run();
    // The socket leaves the set before it is closed, so Stop cannot shut down a number the system
    // has since given to another socket.
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(s);
  }  // the session closes the socket here, after it left the set
  w->done.store(true);
}

void GameService::ReapFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void GameService::Stop() {
  stop_.store(true);
  // Joined first, so no worker or socket is added after this point.
  if (acceptThread_.joinable()) acceptThread_.join();
  listener_.Close();
  {
    // Sessions blocked in a send to a client that does not read wake up here.
    std::lock_guard<std::mutex> lock(mutex_);
    for (cn::platform::Socket s : sockets_) cn::platform::SocketShutdown(s, 2);
  }
  std::list<std::unique_ptr<Worker>> workers;
  {
    // Swapped out under the lock but joined without it: a worker needs mutex_ to erase its socket,
    // so joining while holding it would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers)
    if (w->thread.joinable()) w->thread.join();
}

}  // namespace cn::tool::refserver
