#pragma once
// One client connection of the game service: the game key message, the
// connect script, ping answers, the per-id rules and the fault modes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/refserver/body_codec.h"
#include "tools/refserver/options.h"
#include "tools/refserver/server_framing.h"

namespace cn::tool::refserver {

// Receives the trace lines of a session (without a line end).
typedef std::function<void(const std::string&)> LineSink;

class GameSession {
 public:
  // The session owns the socket and closes it when Run ends.
  GameSession(const GameOptions& opt, cn::platform::Socket s, const std::atomic<bool>& stop, LineSink trace);
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Serves the connection until the client closes it, a rule or fault ends
  // it, or stop is set.
  void Run();

 private:
  bool Greet();
  void Silent();
  // Answers one package; false when the connection is to end.
  bool Handle(const WireHead& head, const std::vector<uint8_t>& body);
  bool RunAction(const Action& a, int16_t receivedId, const std::vector<uint8_t>& record);
  // Applies the one-shot faults; false when the connection is to end.
  bool ApplyFault();
  void Queue(int16_t id, const std::vector<uint8_t>& body);
  void QueueBytes(const uint8_t* p, size_t n);
  // Writes everything queued; false when the socket failed.
  bool Flush();
  void Trace(const std::string& line);
  void Note(const std::string& text);

  const GameOptions& opt_;
  cn::platform::Socket sock_;
  const std::atomic<bool>& stop_;
  LineSink trace_;
  BodyCodec codec_;
  Splitter splitter_;
  std::vector<uint8_t> out_;
  uint64_t received_ = 0;
  bool faultDone_ = false;
  CaptureFlow flow_;  // this connection in the capture, when there is one
};

}  // namespace cn::tool::refserver
