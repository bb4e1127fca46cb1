// Small messages on loopback. Round trips in interleaved rounds, every
// client against the same echo server, which polls its sockets without
// blocking: the connection used as a game uses it (SendMsg, then RecvMsg
// polled), a plain TCP client blocked in recv, and ENet's reliable channel
// serviced with a 0 time-out against an ENet server that polls the same
// way; p50 and p99. Then one-way messages per second (the connection, plain
// TCP, ENet reliable; the connection again with its wire trace on), the CPU
// of 50 idle connections over 10 s, the CPU of the worker's polling window
// at 10, 60 and 1,000 messages a second, and what a flood of undecryptable
// packages costs each RecvMsg and the log. The
// ratios are printed side by side at the end.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "cn/network.h"
#include "kernel.h"
#include "platform/platform.h"
#include "tests/support/description_bytes.h"
#include "tests/support/process.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/net_log_reader.h"
#include "tools/refserver/game_service.h"
#include "tools/refserver/listener.h"

namespace {

typedef std::chrono::steady_clock Clock;
const int kMsgId = 1100;
const int kBodyBytes = 8;  // one small record: two ints
const int kBurst = 2000;   // messages per request in the one-way runs

std::map<std::string, double> g_p50, g_p99, g_rate;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  return v[i];
}

// ------------------------------------------------- the connection ----

// The description both sides load: message 1100 is two ints both ways, and
// library 1 has the key message.
std::vector<uint8_t> Description() {
  using descbytes::Msg;
  using descbytes::Num;
  descbytes::Type rec{8, 1, 0, {Num(0, 4), Num(4, 4)}};
  descbytes::Type key{24, 1, 0, {Num(0, 1, 24, 3)}};
  descbytes::Lib lib1{1, {Msg(1, 0), Msg(1028, 1), Msg(kMsgId, 0)}};
  descbytes::Lib lib2{2, {Msg(1, 0), Msg(kMsgId, 0)}};
  return descbytes::Build({rec, key}, {lib1, lib2}).bytes;
}

// A connected client against an in-process reference server. The client
// reads its description from protocol/ under the working directory.
struct Session {
  testsupport::TempDir dir{"cn-bench"};
  std::unique_ptr<cn::tool::refserver::GameService> server;
  CNetwork* net = nullptr;
  std::filesystem::path oldCwd;

  // Writes the description where the connection looks for it.
  void EnterWorkDir() {
    std::vector<uint8_t> desc = Description();
    std::filesystem::create_directories(dir.path() + "/protocol");
    testsupport::WriteFile(dir.File("protocol/ov_cproto.bin"), std::string(desc.begin(), desc.end()));
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  // A connection to a plain echo (or silent) server on port: connected once
  // its state says so; no key message comes.
  bool OpenTo(uint16_t port) {
    EnterWorkDir();
    InitWinSock();
    if (!CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), port, nullptr)) return false;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && net->GetState() != NETWORK_STATE_CONNECTED)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return net->GetState() == NETWORK_STATE_CONNECTED;
  }
  bool Open(const std::string& script) {
    std::vector<uint8_t> desc = Description();
    EnterWorkDir();
    cn::tool::refserver::GameOptions opt;
    opt.description = desc;
    opt.keyGiven = true;
    for (int i = 0; i < 16; ++i) opt.key[i] = static_cast<uint8_t>(i * 7);
    std::string err;
    if (!script.empty() && !cn::tool::refserver::ParseScript(script, &opt.script, &err)) return false;
    server.reset(new cn::tool::refserver::GameService(opt));
    if (!server->Start(&err)) return false;
    InitWinSock();
    if (!CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server->Port(), nullptr)) return false;
    // Connected once the key message has come.
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      tagCSSvrPkg* p = net->RecvMsg();
      if (p) {
        bool key = p->stHead.shMsgID == 1028;
        net->FreeRecvMsg(p);
        if (key) return true;
      }
      if (net->GetState() == NETWORK_STATE_FAILED) return false;
    }
    return false;
  }
  ~Session() {
    if (net) CNetwork::Destroy(net);
    if (server) server->Stop();
    if (!oldCwd.empty()) std::filesystem::current_path(oldCwd);
  }
};

// Where the traced run's log lines go besides client.log: nowhere.
void DropLine(const char*, void*) {}

// The server sends a burst of small messages; the game's thread takes them.
// With trace, the wire trace is on: a line per package to the log.
void ConnectionOneWay(benchmark::State& state, bool trace) {
  Session s;
  if (!s.Open("on 1100 reply 1100 zeros:8 times " + std::to_string(kBurst) + "\n")) {
    state.SkipWithError("the connection did not come up");
    return;
  }
  s.net->SetTrace(trace);
  if (trace) SetClientLogSink(&DropLine, nullptr);
  int32_t rec[2] = {0, 0};
  int64_t total = 0;
  for (auto _ : state) {
    s.net->SendMsg(kMsgId, rec, sizeof rec);
    for (int got = 0; got < kBurst;) {
      tagCSSvrPkg* p = s.net->RecvMsg();
      if (p) {
        ++got;
        s.net->FreeRecvMsg(p);
      } else if (s.net->GetState() != NETWORK_STATE_CONNECTED) {
        state.SkipWithError("connection lost");
        return;
      }
    }
    total += kBurst;
  }
  if (trace) SetClientLogSink(nullptr, nullptr);
  state.SetItemsProcessed(total);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_ConnectionOneWay(benchmark::State& state) { ConnectionOneWay(state, false); }
void BM_ConnectionOneWayTraced(benchmark::State& state) { ConnectionOneWay(state, true); }

// ------------------------------------------- plain blocking TCP ----

// The server end answers each package of packageBytes: with the package
// itself (echo), or with a burst of `burst` packages written as the
// reference server writes them, gathered into one buffer.
struct TcpPair {
  cn::tool::refserver::Listener l;
  cn::platform::Socket client = cn::platform::kInvalidSocket;
  cn::platform::Socket accepted = cn::platform::kInvalidSocket;
  std::thread server;

  bool Open(size_t packageBytes, int burst) {
    std::string err;
    if (!l.Open("127.0.0.1", 0, &err)) return false;
    client = cn::platform::SocketTcp();
    if (cn::platform::SocketConnect(client, cn::platform::DottedToAddress("127.0.0.1"), l.Port()) != 0) return false;
    accepted = l.Accept(5 * 1000 * 1000);
    if (accepted == cn::platform::kInvalidSocket) return false;
    cn::platform::SocketSetNoDelay(client, true);
    cn::platform::SocketSetNoDelay(accepted, true);
    server = std::thread([this, packageBytes, burst] {
      std::vector<uint8_t> in(packageBytes);
      // Framed packages: head length 16 and the body length in each head.
      std::vector<uint8_t> out(packageBytes * static_cast<size_t>(burst), 0x5A);
      for (size_t off = 0; off < out.size(); off += packageBytes) {
        out[off] = 0;
        out[off + 1] = 16;
        out[off + 2] = static_cast<uint8_t>((packageBytes - 16) >> 8);
        out[off + 3] = static_cast<uint8_t>(packageBytes - 16);
      }
      for (;;) {
        size_t got = 0;
        while (got < packageBytes) {
          int n = cn::platform::SocketRecv(accepted, in.data() + got, static_cast<int>(packageBytes - got));
          if (n <= 0) return;
          got += static_cast<size_t>(n);
        }
        const uint8_t* p = burst == 1 ? in.data() : out.data();
        size_t left = packageBytes * static_cast<size_t>(burst);
        while (left > 0) {
          int n = cn::platform::SocketSend(accepted, p, static_cast<int>(left));
          if (n <= 0) return;
          p += n;
          left -= static_cast<size_t>(n);
        }
      }
    });
    return true;
  }
  ~TcpPair() {
    cn::platform::SocketShutdown(client, 2);
    if (server.joinable()) server.join();
    cn::platform::SocketClose(client);
    cn::platform::SocketClose(accepted);
  }
};

bool RecvAll(cn::platform::Socket s, uint8_t* p, size_t n) {
  while (n > 0) {
    int r = cn::platform::SocketRecv(s, p, static_cast<int>(n));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

const size_t kPackageBytes = 16 + kBodyBytes + 10 + 6;  // head and a padded ciphertext: 40

// The same burst as BM_ConnectionOneWay: one request, kBurst packages back,
// read by blocking receives on the calling thread and walked package by
// package by their heads' body lengths (no cipher, no codec, no thread).
void BM_TcpOneWay(benchmark::State& state) {
  TcpPair t;
  if (!t.Open(kPackageBytes, kBurst)) {
    state.SkipWithError("no TCP pair");
    return;
  }
  uint8_t msg[kPackageBytes] = {};
  std::vector<uint8_t> in(kPackageBytes * kBurst);
  int64_t total = 0;
  for (auto _ : state) {
    cn::platform::SocketSend(t.client, msg, sizeof msg);
    if (!RecvAll(t.client, in.data(), in.size())) {
      state.SkipWithError("connection lost");
      return;
    }
    int packages = 0;
    for (size_t off = 0; off + 16 <= in.size(); ++packages)
      off += 16 + (static_cast<size_t>(in[off + 2]) << 8 | in[off + 3]);
    if (packages != kBurst) {
      state.SkipWithError("the burst did not frame");
      return;
    }
    total += packages;
  }
  state.SetItemsProcessed(total);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

// ------------------------------------------------------ echo servers ----

// One thread that polls every socket without blocking: accepts, and sends
// back each byte it reads. The server of every round-trip client.
struct PollingEcho {
  cn::tool::refserver::Listener l;
  std::atomic<bool> stop{false};
  std::atomic<bool> active{true};  // false: naps (no client of its measures)
  std::thread thread;

  bool Open() {
    std::string err;
    if (!l.Open("127.0.0.1", 0, &err)) return false;
    thread = std::thread([this] {
      std::vector<cn::platform::Socket> conns;
      uint8_t buf[4096];
      while (!stop.load(std::memory_order_relaxed)) {
        if (!active.load(std::memory_order_relaxed)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        cn::platform::Socket s = l.Accept(0);
        if (s != cn::platform::kInvalidSocket) {
          cn::platform::SocketSetNoDelay(s, true);
          cn::platform::SocketSetNonBlocking(s, true);
          conns.push_back(s);
        }
        for (cn::platform::Socket c : conns) {
          int n = cn::platform::SocketRecv(c, buf, sizeof buf);
          for (int off = 0; n > 0 && off < n;) {
            int w = cn::platform::SocketSend(c, buf + off, n - off);
            if (w > 0) off += w;
          }
        }
      }
      for (cn::platform::Socket c : conns) cn::platform::SocketClose(c);
    });
    return true;
  }
  ~PollingEcho() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

// A thread per connection blocked in recv, sending back what it read (or
// nothing): the server of the CPU figures, which costs nothing while no
// byte comes.
struct BlockingEcho {
  cn::tool::refserver::Listener l;
  std::vector<std::thread> threads;
  std::vector<cn::platform::Socket> conns;

  bool Open() {
    std::string err;
    return l.Open("127.0.0.1", 0, &err);
  }
  // Takes the next connection (made by the caller); echoes on it if asked.
  bool AcceptOne(bool echo) {
    cn::platform::Socket s = l.Accept(5 * 1000 * 1000);
    if (s == cn::platform::kInvalidSocket) return false;
    conns.push_back(s);
    if (!echo) return true;
    cn::platform::SocketSetNoDelay(s, true);
    threads.emplace_back([s] {
      uint8_t buf[4096];
      for (;;) {
        int n = cn::platform::SocketRecv(s, buf, sizeof buf);
        if (n <= 0) return;
        if (cn::platform::SocketSend(s, buf, n) != n) return;
      }
    });
    return true;
  }
  ~BlockingEcho() {
    for (cn::platform::Socket c : conns) cn::platform::SocketShutdown(c, 2);
    for (std::thread& t : threads) t.join();
    for (cn::platform::Socket c : conns) cn::platform::SocketClose(c);
  }
};

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ------------------------------------------------- round-trip clients ----

struct RoundTripClient {
  virtual ~RoundTripClient() {}
  // Before and after a round of this client's.
  virtual void Begin() {}
  virtual void End() {}
  // One round trip in µs; negative when it failed.
  virtual double Once() = 0;
};

struct ConnectionClient : RoundTripClient {
  Session s;
  bool Open(uint16_t port) {
    if (!s.OpenTo(port)) return false;
    // CN_POLL_WINDOW_US sizes the worker's polling window (0: off), to
    // compare widths.
    if (const char* w = std::getenv("CN_POLL_WINDOW_US")) s.net->SetPollWindow(std::strtoul(w, nullptr, 10));
    return true;
  }
  double Once() override {
    int32_t rec[2] = {1, 2};
    auto t0 = Clock::now();
    if (!s.net->SendMsg(kMsgId, rec, sizeof rec)) return -1;
    tagCSSvrPkg* p;
    while (!(p = s.net->RecvMsg()))
      if (s.net->GetState() != NETWORK_STATE_CONNECTED) return -1;
    s.net->FreeRecvMsg(p);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

struct TcpClient : RoundTripClient {
  cn::platform::Socket sock = cn::platform::kInvalidSocket;
  bool Open(uint16_t port) {
    sock = cn::platform::SocketTcp();
    if (cn::platform::SocketConnect(sock, cn::platform::DottedToAddress("127.0.0.1"), port) != 0) return false;
    cn::platform::SocketSetNoDelay(sock, true);
    return true;
  }
  ~TcpClient() { cn::platform::SocketClose(sock); }
  double Once() override {
    uint8_t msg[kPackageBytes] = {};
    auto t0 = Clock::now();
    if (cn::platform::SocketSend(sock, msg, sizeof msg) != int(sizeof msg)) return -1;
    if (!RecvAll(sock, msg, sizeof msg)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

// The other clients' rounds leave the ENet client unserviced for a while:
// neither end may time the other out meanwhile.
void KeepPeer(ENetPeer* peer) { enet_peer_timeout(peer, 0, 10 * 60 * 1000, 10 * 60 * 1000); }

// An ENet host pair: the server thread services with a 0 time-out and
// answers each packet of the client's with `answers` reliable packets of the
// same bytes.
struct EnetPair {
  ENetHost* serverHost = nullptr;
  ENetHost* clientHost = nullptr;
  ENetPeer* peer = nullptr;
  std::atomic<bool> stop{false};
  // The server spins only while its client measures: in the other clients'
  // rounds it naps, leaving the cores to them.
  std::atomic<bool> active{true};
  std::thread server;

  bool Open(int answers) {
    if (enet_initialize() != 0) return false;
    ENetAddress addr;
    enet_address_set_host(&addr, "127.0.0.1");
    addr.port = testsupport::FreeLoopbackPort();
    serverHost = enet_host_create(&addr, 1, 1, 0, 0);
    clientHost = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!serverHost || !clientHost) return false;
    server = std::thread([this, answers] {
      ENetEvent ev;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!active.load(std::memory_order_relaxed)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        while (enet_host_service(serverHost, &ev, 0) > 0) {
          if (ev.type == ENET_EVENT_TYPE_CONNECT) KeepPeer(ev.peer);
          if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
          for (int i = 0; i < answers; ++i)
            enet_peer_send(ev.peer, 0,
                           enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
          enet_packet_destroy(ev.packet);
          enet_host_flush(serverHost);
        }
      }
    });
    peer = enet_host_connect(clientHost, &addr, 1, 0);
    if (!peer) return false;
    KeepPeer(peer);
    ENetEvent ev;
    for (int i = 0; i < 5000; ++i)
      if (enet_host_service(clientHost, &ev, 1) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) return true;
    return false;
  }
  // Sends one reliable packet and takes `count` packets back.
  bool Exchange(int count) {
    uint8_t msg[kPackageBytes] = {};
    enet_peer_send(peer, 0, enet_packet_create(msg, sizeof msg, ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(clientHost);
    ENetEvent ev;
    auto end = Clock::now() + std::chrono::seconds(10);
    for (int got = 0; got < count;) {
      if (enet_host_service(clientHost, &ev, 0) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
        enet_packet_destroy(ev.packet);
        ++got;
      } else if (Clock::now() > end) {
        return false;
      }
    }
    return true;
  }
  ~EnetPair() {
    stop.store(true);
    if (server.joinable()) server.join();
    if (clientHost) enet_host_destroy(clientHost);
    if (serverHost) enet_host_destroy(serverHost);
    enet_deinitialize();
  }
};

struct EnetClient : RoundTripClient {
  EnetPair pair;
  bool Open() { return pair.Open(1); }
  void Begin() override {
    pair.active.store(true);
    pair.Exchange(1);  // the first answer may wait for the server's nap
  }
  void End() override { pair.active.store(false); }
  double Once() override {
    auto t0 = Clock::now();
    if (!pair.Exchange(1)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

// Interleaved rounds of round trips of the three clients; p50 and p99 each.
bool RoundTrips(int rounds, int perRound) {
  PollingEcho echo;
  ConnectionClient conn;
  TcpClient tcp;
  EnetClient enet;
  if (!echo.Open() || !conn.Open(echo.l.Port()) || !tcp.Open(echo.l.Port()) || !enet.Open()) {
    std::printf("round trips: a client or the echo server did not come up\n");
    return false;
  }
  struct Entry {
    const char* name;
    RoundTripClient* client;
    std::vector<double> us;
  } entries[] = {{"connection", &conn, {}}, {"tcp", &tcp, {}}, {"enet", &enet, {}}};
  for (Entry& e : entries) {  // warm-up
    e.client->Begin();
    for (int i = 0; i < 200; ++i) e.client->Once();
    e.client->End();
  }
  for (int r = 0; r < rounds; ++r)
    for (Entry& e : entries) {
      echo.active.store(e.client != &enet);
      e.client->Begin();
      for (int i = 0; i < perRound; ++i) {
        double us = e.client->Once();
        if (us < 0) {
          std::printf("round trips: %s failed\n", e.name);
          return false;
        }
        e.us.push_back(us);
      }
      e.client->End();
    }
  std::printf("round trips, %d interleaved rounds of %d, one polling echo server:\n", rounds, perRound);
  for (Entry& e : entries) {
    g_p50[e.name] = Percentile(e.us, 0.50);
    g_p99[e.name] = Percentile(e.us, 0.99);
    std::printf("  %-12s p50 %7.2f us   p99 %7.2f us\n", e.name, g_p50[e.name], g_p99[e.name]);
  }
  return true;
}

// ENet's reliable channel, one way: one request, kBurst packets back.
void BM_EnetOneWay(benchmark::State& state) {
  EnetPair pair;
  if (!pair.Open(kBurst)) {
    state.SkipWithError("ENet did not connect");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    if (!pair.Exchange(kBurst)) {
      state.SkipWithError("ENet burst lost");
      return;
    }
    total += kBurst;
  }
  state.SetItemsProcessed(total);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

// --------------------------------------------------------------- CPU ----

// CPU of idle connected connections: no traffic, pings off, for `seconds`.
double IdleCpu(int connections, double seconds) {
  BlockingEcho server;
  if (!server.Open()) return -1;
  Session first;  // its work directory serves every connection
  first.EnterWorkDir();
  InitWinSock();
  std::vector<CNetwork*> nets;
  double cpu = -1;
  for (int i = 0; i < connections; ++i) {
    CNetwork* net = nullptr;
    if (!CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.l.Port(), nullptr)) break;
    nets.push_back(net);
    if (!server.AcceptOne(false)) break;
  }
  if (int(nets.size()) == connections) {
    for (CNetwork* net : nets)
      for (int i = 0; i < 5000 && net->GetState() != NETWORK_STATE_CONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double c0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu = CpuSeconds() - c0;
  }
  for (CNetwork* net : nets) CNetwork::Destroy(net);
  return cpu;
}

// CPU of one connection at `rate` messages a second against a blocking echo,
// its game loop included: it sends when due and polls RecvMsg once a
// millisecond, as a frame loop does.
double RateCpu(double rate, double seconds, unsigned long window) {
  BlockingEcho server;
  Session s;
  if (!server.Open()) return -1;
  s.EnterWorkDir();
  InitWinSock();
  if (!CNetwork::Create(&s.net, const_cast<char*>("127.0.0.1"), server.l.Port(), nullptr)) return -1;
  if (!server.AcceptOne(true)) return -1;
  for (int i = 0; i < 5000 && s.net->GetState() != NETWORK_STATE_CONNECTED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.net->SetPollWindow(window);
  int32_t rec[2] = {1, 2};
  const auto start = Clock::now();
  const double c0 = CpuSeconds();
  long sent = 0, got = 0;
  for (;;) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (t >= seconds) break;
    while (sent < long(t * rate) + 1 && s.net->SendMsg(kMsgId, rec, sizeof rec)) ++sent;
    while (tagCSSvrPkg* p = s.net->RecvMsg()) {
      s.net->FreeRecvMsg(p);
      ++got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double cpu = CpuSeconds() - c0;
  return got > 0 ? cpu : -1;
}

// ------------------------------------------ a flood of bad packages ----

// The calling thread's CPU time in µs: a call's own work, without the time
// the thread waited for a core on a busy machine.
double ThreadCpuUs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A server that sends nothing but packages that do not decrypt (32 bytes of
// garbage under an id that travels encrypted), as fast as it can, while the
// game's thread polls RecvMsg: the time of each call (mean, p99, the
// longest, in wall-clock and in the thread's CPU time), the packages dropped
// and the log bytes they cost.
void Flood(double seconds) {
  cn::tool::refserver::Listener l;
  std::string err;
  if (!l.Open("127.0.0.1", 0, &err)) return;
  std::atomic<bool> stop{false};
  std::thread server([&] {
    cn::platform::Socket c = l.Accept(5 * 1000 * 1000);
    if (c == cn::platform::kInvalidSocket) return;
    std::vector<uint8_t> batch;
    for (int i = 0; i < 2048; ++i) {
      const uint8_t head[16] = {0, 16, 0, 32, uint8_t(kMsgId >> 8), uint8_t(kMsgId & 0xFF)};
      batch.insert(batch.end(), head, head + 16);
      batch.insert(batch.end(), 32, 0x77);
    }
    while (!stop.load() && testsupport::SendAll(c, batch.data(), batch.size())) {
    }
    cn::platform::SocketClose(c);
  });
  const std::string logPath = testsupport::NetLogReader::Path();
  std::error_code ec;
  const auto logBefore = std::filesystem::file_size(logPath, ec);
  std::vector<double> us, cpu;
  us.reserve(1 << 22);
  cpu.reserve(1 << 22);
  double read = 0;
  {
    Session s;
    if (s.OpenTo(l.Port())) {
      const auto end = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        const double c0 = ThreadCpuUs();
        tagCSSvrPkg* p = s.net->RecvMsg();
        cpu.push_back(ThreadCpuUs() - c0);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (p) s.net->FreeRecvMsg(p);
      }
      read = s.net->GetReadPkgs();
    }
    stop = true;
  }
  server.join();
  const auto logAfter = std::filesystem::file_size(logPath, ec);
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
  };
  auto longest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  std::printf(
      "\nflood: %.1f s of undecryptable packages, %.0f read, %lld log bytes; %zu RecvMsg calls: wall mean %.2f us, "
      "p99 %.2f us, longest %.1f us; thread CPU mean %.2f us, p99 %.2f us, longest %.1f us\n",
      seconds, read, static_cast<long long>(logAfter) - static_cast<long long>(logBefore), us.size(), mean(us),
      Percentile(us, 0.99), longest(us), mean(cpu), Percentile(cpu, 0.99), longest(cpu));
}

BENCHMARK(BM_ConnectionOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectionOneWayTraced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnetOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the one-way rates for the ratio lines.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("msgs_per_s");
      if (it != r.counters.end() && r.real_accumulated_time > 0)
        g_rate[r.benchmark_name()] = static_cast<double>(it->second.value) * 1.0;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The smoke run of the test suite asks for a tiny minimum time: the
  // sections of this program's own then run briefly too.
  // --sections=LIST picks among roundtrip, oneway, idle, cpu and flood (all by
  // default), to repeat one part alone.
  bool quick = false;
  std::string sections = "roundtrip,oneway,idle,cpu,flood";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_min_time=0.0", 24) == 0) quick = true;
    if (std::strncmp(argv[i], "--sections=", 11) == 0) sections = argv[i] + 11;
  }
  auto want = [&](const char* name) { return sections.find(name) != std::string::npos; };
  if (!want("oneway")) {
    static char none[] = "--benchmark_filter=-.*";
    static char* args[2];
    args[0] = argv[0];
    args[1] = none;
    argc = 2;
    argv = args;
  }
  benchmark::Initialize(&argc, argv);
  const unsigned cores = std::thread::hardware_concurrency();
  // Spinning threads in the round trips: the echo server, the game's
  // thread, the worker in its polling window, the ENet server.
  if (cores < 5)
    std::printf(
        "note: %u cores; the round trips spin 4 threads and need 5 to measure "
        "(the figures below are not comparable)\n",
        cores);
  if (want("roundtrip")) RoundTrips(quick ? 1 : 10, quick ? 100 : 1000);
  RateReporter reporter;
  if (want("oneway")) benchmark::RunSpecifiedBenchmarks(&reporter);

  const double idleSeconds = quick ? 0.5 : 10;
  if (want("idle")) {
    const double idle = IdleCpu(50, idleSeconds);
    std::printf("\nidle: 50 connected connections, no traffic, %.1f s: %.4f CPU s = %.3f%% of one core\n", idleSeconds,
                idle, 100 * idle / idleSeconds);
  }
  if (want("cpu"))
    std::printf("\nCPU of one connection and its game loop (a 1 ms frame), polling window %d us and off:\n",
                int(NETWORK_POLL_WINDOW_US));
  const double rates[] = {10, 60, 1000};
  const double rateSeconds = quick ? 0.3 : 5;
  for (double rate : rates) {
    if (!want("cpu")) break;
    double on = RateCpu(rate, rateSeconds, NETWORK_POLL_WINDOW_US);
    double off = RateCpu(rate, rateSeconds, 0);
    std::printf("  %5.0f msgs/s: on %.3f%%  off %.3f%%  the window's cost %+.3f%% of one core\n", rate,
                100 * on / rateSeconds, 100 * off / rateSeconds, 100 * (on - off) / rateSeconds);
  }

  if (want("flood")) Flood(quick ? 0.3 : 10);

  auto ratio = [](const char* what, double a, double b) {
    if (a > 0 && b > 0) std::printf("  %-50s %8.2f\n", what, a / b);
  };
  std::printf("\nratios (connection / anchor):\n");
  ratio("round trip p50, connection / plain blocking TCP", g_p50["connection"], g_p50["tcp"]);
  ratio("round trip p99, connection / plain blocking TCP", g_p99["connection"], g_p99["tcp"]);
  ratio("round trip p50, connection / ENet reliable", g_p50["connection"], g_p50["enet"]);
  ratio("round trip p99, connection / ENet reliable", g_p99["connection"], g_p99["enet"]);
  double conn = 0, traced = 0, tcp = 0, enet = 0;
  for (auto& kv : g_rate) {
    if (kv.first.find("ConnectionOneWayTraced") != std::string::npos)
      traced = kv.second;
    else if (kv.first.find("ConnectionOneWay") != std::string::npos)
      conn = kv.second;
    if (kv.first.find("TcpOneWay") != std::string::npos) tcp = kv.second;
    if (kv.first.find("EnetOneWay") != std::string::npos) enet = kv.second;
  }
  ratio("one-way messages/s, connection / ENet reliable", conn, enet);
  ratio("one-way messages/s, connection / plain TCP", conn, tcp);
  // Off, the trace is one flag load per package: the untraced run is the
  // connection as it is; on, every package writes a line to client.log.
  ratio("one-way messages/s, wire trace off / on", conn, traced);
  benchmark::Shutdown();
  return 0;
}
