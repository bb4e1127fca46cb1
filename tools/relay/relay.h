#pragma once
// The relay: a listening socket on loopback (unless told otherwise), and for
// each accepted connection a connection to the one configured upstream, with
// the bytes of each direction passed through the toxics in force. The toxics
// come in three layers: those of the command line (--profile, --latency,
// ...), those of the schedule's current phase and those added through the
// API; a later layer's toxic hides an earlier one of the same name. A change
// reaches the open connections at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tools/relay/schedule.h"
#include "tools/relay/toxic.h"

namespace cn::tool::relay {

using Clock = std::chrono::steady_clock;
using ToxicList = std::vector<Toxic>;

class Connection;

struct RelayConfig {
  std::string name = "cn-relay";
  uint32_t upstreamIp = 0;  // network order
  uint16_t upstreamPort = 0;
  std::string upstreamText;  // HOST:PORT as given
  uint32_t listenIp = 0;     // network order
  uint16_t listenPort = 0;   // 0: any free port
  uint64_t seed = 0;
  ToxicList toxics;  // of the command line
  bool hasSchedule = false;
  Schedule schedule;
  std::function<void(const std::string&)> print;  // one line of output
};

// Counts of one direction.
struct DirectionCounts {
  uint64_t bytes = 0;     // read from the sender
  uint64_t packages = 0;  // whole packages among them
  uint64_t written = 0;   // written to the receiver
  uint64_t faults = 0;    // faults applied
};

class Relay {
 public:
  explicit Relay(RelayConfig config);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Listens and starts accepting. False with a reason.
  bool Start(std::string* err);
  uint16_t Port() const { return port_; }
  // Ends every connection (an orderly close) and stops.
  void Stop();

  const std::string& Name() const { return config_.name; }

  // The API's side. Each returns an HTTP status and fills *out (a JSON body)
  // or *err (the reason of a 4xx).
  nlohmann::json ProxyJson(bool detail);
  nlohmann::json ToxicsJson();
  int GetToxic(const std::string& name, nlohmann::json* out);
  int AddToxic(const nlohmann::json& body, nlohmann::json* out, std::string* err);
  int UpdateToxic(const std::string& name, const nlohmann::json& body, nlohmann::json* out, std::string* err);
  int RemoveToxic(const std::string& name, std::string* err);
  // Removes every toxic of every layer and enables the relay.
  void ResetToxics();
  // Disabled: new connections are refused and the open ones closed.
  void SetEnabled(bool on);
  bool Enabled() const { return enabled_; }
  // Resets (RST) every open connection, or only connection id (0: all).
  // Returns how many.
  int ResetConnections(uint64_t id);

  // For the connections.
  uint64_t ToxicsVersion() const { return version_.load(std::memory_order_acquire); }
  std::shared_ptr<const ToxicList> Toxics();
  uint64_t Seed() const { return config_.seed; }
  void Print(const std::string& line);

 private:
  void AcceptLoop();
  void ReapLoop();
  void ScheduleLoop();
  void Publish();  // rebuilds the merged list; called with mutex_ held
  void Open(cn::platform::Socket client);
  void Finish(Connection* c);
  bool RefusesNew();

  RelayConfig config_;
  cn::platform::Socket listener_ = cn::platform::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> enabled_{true};
  std::thread acceptThread_, reapThread_, scheduleThread_;

  std::mutex mutex_;  // guards the layers, the merged list and the connections
  ToxicList option_, schedule_, api_;
  std::shared_ptr<const ToxicList> merged_;
  std::atomic<uint64_t> version_{1};
  uint64_t serial_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
  std::condition_variable firstConnection_;
  bool sawConnection_ = false;

  // Totals of the connections that have ended.
  DirectionCounts ended_[2];
  uint64_t total_ = 0, refused_ = 0;
};

}  // namespace cn::tool::relay
