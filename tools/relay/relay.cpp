/*
 * Accepts clients, connects each to the upstream and keeps the toxics in force for all
 * connections. Up to three threads run between Start and Stop: one accepts, one reaps ended
 * connections, and one steps through the schedule if there is one. The API's methods may be called
 * alongside them. The layers, the merged list and the connection list are shared under mutex_,
 * which is not recursive, so code holding it must not call Toxics() or another method that locks.
 * Whoever changes a layer calls Publish before letting go of the lock.
 */
#include "tools/relay/relay.h"

#include "tools/relay/connection.h"
#include "tools/relay/draw.h"

namespace cn::tool::relay {

namespace {

// Waiting in slices of 50 ms lets the accept loop notice stop_ soon, as nothing else wakes it.
const long kAcceptSliceUs = 50000;
const long kConnectTimeoutUs = 5000000;

// Puts t into layer, replacing a toxic of the same name.
void Place(ToxicList& layer, const Toxic& t) {
  for (Toxic& have : layer)
    if (have.name == t.name) {
      // Assigning in place keeps the toxic's position, so overriding one does not reorder the
      // list.
      have = t;
      return;
    }
  layer.push_back(t);
}

bool Erase(ToxicList& layer, const std::string& name) {
  // Place keeps names unique within a layer, so the first match is the only one.
  for (auto it = layer.begin(); it != layer.end(); ++it)
    if (it->name == name) {
      layer.erase(it);
      return true;
    }
  return false;
}

nlohmann::json CountsJson(const DirectionCounts& c) {
  return {{"bytes", c.bytes}, {"packages", c.packages}, {"written", c.written}, {"faults", c.faults}};
}

std::string Endpoint(uint32_t ip, uint16_t port) {
  return std::string(cn::platform::AddressToDotted(ip)) + ":" + std::to_string(port);
}

}  // namespace

// Publishing here gives merged_ a list before any thread starts; callers of Toxics() dereference
// the result without a null check.
Relay::Relay(RelayConfig config) : config_(std::move(config)) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Toxic t : config_.toxics) {
    t.serial = ++serial_;
    Place(option_, t);
  }
  Publish();
}

Relay::~Relay() { Stop(); }

// Some callers hold mutex_ while printing, so the print function must not call back into a method
// of the relay that locks it.
void Relay::Print(const std::string& line) {
  if (config_.print) config_.print(line);
}

bool Relay::Start(std::string* err) {
  listener_ = cn::platform::SocketListen(config_.listenIp, config_.listenPort, 128);
  if (listener_ == cn::platform::kInvalidSocket) {
    // With the system's reason, as the reference server gives it.
    char why[256];
    cn::platform::SocketErrorText(cn::platform::SocketLastError(), why, sizeof why);
    *err = "cannot listen on " + Endpoint(config_.listenIp, config_.listenPort) + ": " + why;
    return false;
  }
  // With a configured port of 0 the system picks one; this reads back the real number for Port()
  // and ProxyJson.
  port_ = cn::platform::SocketLocalPort(listener_);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  reapThread_ = std::thread([this] { ReapLoop(); });
  if (config_.hasSchedule) scheduleThread_ = std::thread([this] { ScheduleLoop(); });
  return true;
}

// Only the first call does the work, so the destructor may follow an explicit Stop. The order
// matters: once the threads are joined, nothing can add a connection or still hold a pointer to
// one, and the list can be emptied.
void Relay::Stop() {
  if (stop_.exchange(true)) return;
  {
    // The schedule thread tests stop_ under this mutex before it sleeps. Notifying under the same
    // mutex keeps the signal from falling between that test and the wait, which would leave the
    // join below hanging.
    std::lock_guard<std::mutex> lock(mutex_);
    firstConnection_.notify_all();
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  if (scheduleThread_.joinable()) scheduleThread_.join();
  if (reapThread_.joinable()) reapThread_.join();
  std::list<std::unique_ptr<Connection>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out of the list first, so that ending, closing and printing happen without the lock.
    left.swap(connections_);
  }
  for (auto& c : left) {
    c->End(Ending::kClose, "the relay stopped");
    c->Close();
    Print(c->EndLine());
  }
  cn::platform::SocketClose(listener_);
  listener_ = cn::platform::kInvalidSocket;
}

// The list handed out is never modified; Publish swaps in a new one. A caller can go on reading
// its copy of the pointer without the lock.
std::shared_ptr<const ToxicList> Relay::Toxics() {
  std::lock_guard<std::mutex> lock(mutex_);
  return merged_;
}

// Starts from the option layer and places the schedule's and then the API's toxics over it, so the
// last one placed under a name wins. The list is in place before the version rises, and both
// before the connections are woken to look.
void Relay::Publish() {
  ToxicList merged = option_;
  for (const Toxic& t : schedule_) Place(merged, t);
  for (const Toxic& t : api_) Place(merged, t);
  merged_ = std::make_shared<const ToxicList>(std::move(merged));
  version_.fetch_add(1, std::memory_order_acq_rel);
  for (auto& c : connections_) c->WakeAll();
}

bool Relay::RefusesNew() {
  if (!enabled_) return true;
  std::shared_ptr<const ToxicList> toxics = Toxics();
  for (const Toxic& t : *toxics)
    if (t.type == ToxicType::kRefuse) {
      Draw chance(StreamSeed(config_.seed, nextId_, 0, t.name + "/toxicity"));
      if (chance.Chance(t.toxicity)) return true;
    }
  return false;
}

void Relay::AcceptLoop() {
  while (!stop_) {
    if (cn::platform::SocketWaitReadable(listener_, kAcceptSliceUs) != 1) continue;
    cn::platform::Socket client = cn::platform::SocketAccept(listener_);
    if (client == cn::platform::kInvalidSocket) continue;
    Open(client);
  }
}

// Runs on the accept thread, from the refusal check to the started connection. The client is given
// to a Connection only once the upstream has answered; otherwise it is aborted and counted as
// refused.
void Relay::Open(cn::platform::Socket client) {
  const std::string peer = cn::platform::AddressToDotted(cn::platform::SocketPeerAddress(client));
  if (RefusesNew()) {
    cn::platform::SocketAbort(client);
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_;
    Print("connection from " + peer + " refused");
    return;
  }
  // Only ever the configured upstream.
  cn::platform::Socket server = cn::platform::SocketTcp();
  bool connected = false;
  if (server != cn::platform::kInvalidSocket && cn::platform::SocketSetNonBlocking(server, true) == 0) {
    int rc = cn::platform::SocketConnectStart(server, config_.upstreamIp, config_.upstreamPort);
    // A result of 1 means the connect is still under way. If the socket does not become writable
    // within 5 s, rc stays 1 and the attempt counts as failed.
    if (rc == 1 && cn::platform::SocketWaitWritable(server, kConnectTimeoutUs) == 1)
      rc = cn::platform::SocketConnectResult(server);
    connected = rc == 0;
  }
  if (!connected) {
    cn::platform::SocketAbort(client);
    cn::platform::SocketClose(server);
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_;
    Print("connection from " + peer + " closed: the upstream " + config_.upstreamText + " cannot be reached");
    return;
  }
  cn::platform::SocketSetNonBlocking(client, true);
  cn::platform::SocketSetNoDelay(client, true);
  cn::platform::SocketSetNoDelay(server, true);
  // The connection is listed and started under one lock, so a toxic change or a reset finds it
  // either not at all or already running.
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t id = nextId_++;
  ++total_;
  connections_.emplace_back(new Connection(*this, id, client, server, peer));
  connections_.back()->Start();
  if (!sawConnection_) {
    sawConnection_ = true;
    firstConnection_.notify_all();
  }
}

// Called by the reaper without mutex_ held, because it takes the lock itself. The totals are added
// and the connection removed under one lock, so ProxyJson counts its bytes once: as open before,
// as ended after.
void Relay::Finish(Connection* c) {
  c->Close();
  Print(c->EndLine());
  std::lock_guard<std::mutex> lock(mutex_);
  for (int d : {kUpstream, kDownstream}) {
    const DirectionCounts n = c->Counts(d);
    ended_[d].bytes += n.bytes;
    ended_[d].packages += n.packages;
    ended_[d].written += n.written;
    ended_[d].faults += n.faults;
  }
  connections_.remove_if([c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
}

void Relay::ReapLoop() {
  while (!stop_) {
    std::vector<Connection*> over;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The pointers stay valid after the lock is released: while this thread runs, only Finish,
      // called from here, removes connections.
      for (auto& c : connections_)
        if (c->Ended() || c->BothDone()) over.push_back(c.get());
    }
    for (Connection* c : over) Finish(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Relay::ScheduleLoop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first phase begins with the first connection that reaches the upstream, not with Start,
    // so phase times do not depend on how long the client takes to appear.
    firstConnection_.wait(lock, [this] { return sawConnection_ || stop_; });
  }
  do {
    for (const Phase& phase : config_.schedule.phases) {
      if (stop_) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A phase replaces the whole schedule layer; nothing carries over from the one before.
        // Toxics of the other two layers stay.
        schedule_.clear();
        for (Toxic t : phase.toxics) {
          t.serial = ++serial_;
          Place(schedule_, t);
        }
        Publish();
      }
      std::string line = "schedule: " + phase.label;
      if (phase.seconds > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " for %g s", phase.seconds);
        line += buf;
      }
      Print(line);
      // The reset comes after Publish, so the new phase's toxics are already in force when clients
      // connect again.
      if (phase.reset) ResetConnections(0);
      // Negative seconds mark a last phase without an end: the thread leaves, and the phase's
      // toxics stay in force.
      if (phase.seconds < 0) return;
      const Clock::time_point until = Clock::now() +
                                      std::chrono::microseconds(static_cast<int64_t>(phase.seconds * 1e6));
      while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } while (config_.schedule.repeat && !stop_);
  std::lock_guard<std::mutex> lock(mutex_);
  schedule_.clear();
  Publish();
  Print("schedule: over");
}

int Relay::ResetConnections(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& c : connections_)
    if (id == 0 || c->id() == id) {
      c->End(Ending::kReset, id == 0 ? "reset of every connection" : "reset of this connection");
      ++n;
    }
  return n;
}

void Relay::SetEnabled(bool on) {
  enabled_ = on;
  if (on) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : connections_) c->End(Ending::kClose, "the relay was disabled");
}

nlohmann::json Relay::ToxicsJson() {
  std::shared_ptr<const ToxicList> toxics = Toxics();
  nlohmann::json list = nlohmann::json::array();
  for (const Toxic& t : *toxics) list.push_back(t.ToJson());
  return list;
}

// The toxics are fetched before the lock is taken, since Toxics() locks mutex_ too. The counters
// add the open connections to the totals of the ended ones.
nlohmann::json Relay::ProxyJson(bool detail) {
  nlohmann::json j = {{"name", config_.name},
                      {"listen", Endpoint(config_.listenIp, port_)},
                      {"upstream", config_.upstreamText},
                      {"enabled", enabled_.load()},
                      {"toxics", ToxicsJson()}};
  std::lock_guard<std::mutex> lock(mutex_);
  DirectionCounts sum[2] = {ended_[0], ended_[1]};
  nlohmann::json conns = nlohmann::json::array();
  for (auto& c : connections_) {
    for (int d : {kUpstream, kDownstream}) {
      const DirectionCounts n = c->Counts(d);
      sum[d].bytes += n.bytes;
      sum[d].packages += n.packages;
      sum[d].written += n.written;
      sum[d].faults += n.faults;
    }
    if (detail) conns.push_back(c->Json());
  }
  j["counters"] = {{"connections", total_},
                   {"open", connections_.size()},
                   {"refused", refused_},
                   {"upstream", CountsJson(sum[kUpstream])},
                   {"downstream", CountsJson(sum[kDownstream])},
                   {"faults", sum[0].faults + sum[1].faults}};
  if (detail) {
    j["connections"] = conns;
    j["seed"] = config_.seed;
  }
  return j;
}

int Relay::GetToxic(const std::string& name, nlohmann::json* out) {
  std::shared_ptr<const ToxicList> toxics = Toxics();
  for (const Toxic& t : *toxics)
    if (t.name == name) {
      *out = t.ToJson();
      return 200;
    }
  return 404;
}

int Relay::AddToxic(const nlohmann::json& body, nlohmann::json* out, std::string* err) {
  Toxic t;
  if (!ParseToxic(body, &t, err)) return 400;
  t.origin = "api";
  std::lock_guard<std::mutex> lock(mutex_);
  // The check covers all layers, so adding cannot hide a toxic of the profile or the schedule;
  // UpdateToxic is the way to do that. Checking and placing under one lock keeps two adds of the
  // same name from both succeeding.
  for (const Toxic& have : *merged_)
    if (have.name == t.name) {
      *err = "toxic already exists: " + t.name;
      return 409;
    }
  t.serial = ++serial_;
  Place(api_, t);
  Publish();
  *out = t.ToJson();
  return 200;
}

int Relay::UpdateToxic(const std::string& name, const nlohmann::json& body, nlohmann::json* out, std::string* err) {
  if (!body.is_object()) {
    *err = "the toxic must be a JSON object";
    return 400;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const Toxic* have = nullptr;
  for (const Toxic& t : *merged_)
    if (t.name == name) have = &t;
  if (!have) {
    *err = "toxic not found: " + name;
    return 404;
  }
  // The body is laid over the toxic's present JSON and parsed as a whole, so an update meets the
  // same checks as a new toxic. {"attributes": {"jitter": 5}} on a latency of 100 with jitter 30
  // keeps the 100.
  nlohmann::json merged = have->ToJson();
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == "attributes" && it.value().is_object()) {
      for (auto a = it.value().begin(); a != it.value().end(); ++a) merged["attributes"][a.key()] = a.value();
    } else if (it.key() == "name" || it.key() == "type") {
      // Repeating the present name or type is allowed, so a client may send back a toxic it has
      // read.
      if (it.value() != merged[it.key()]) {
        *err = it.key() + ": cannot be changed";
        return 400;
      }
    } else {
      merged[it.key()] = it.value();
    }
  }
  Toxic t;
  if (!ParseToxic(merged, &t, err)) return 400;
  t.origin = "api";
  t.serial = ++serial_;
  // The changed toxic goes into the API layer, whichever layer it came from, and hides the
  // original there.
  Place(api_, t);
  Publish();
  *out = t.ToJson();
  return 200;
}

int Relay::RemoveToxic(const std::string& name, std::string* err) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The single | makes all three calls run. With || the search would end at the first hit, and a
  // copy in another layer would stay in force.
  const bool removed = Erase(option_, name) | Erase(schedule_, name) | Erase(api_, name);
  if (!removed) {
    *err = "toxic not found: " + name;
    return 404;
  }
  Publish();
  return 204;
}

void Relay::ResetToxics() {
  enabled_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  option_.clear();
  schedule_.clear();
  api_.clear();
  Publish();
}

}  // namespace cn::tool::relay
