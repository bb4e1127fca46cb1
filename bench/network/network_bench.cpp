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

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cn/network.h"
#include "codec/protocol_facts.h"
#include "crypto/cipher.h"
#include "kernel.h"
#include "platform/platform.h"
#include "tests/support/description_bytes.h"
#include "tests/support/process.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/test_os.h"
#include "tools/refserver/game_service.h"
#include "tools/refserver/listener.h"

namespace {

typedef std::chrono::steady_clock Clock;
const int kMsgId = 1100;
const int kBodyBytes = 8;  // one small record: two ints
const int kBurst = 2000;   // messages per request in the one-way runs
// The 64-byte record (80 bytes a package in clear): 1101 is sealed with the
// game key both ways, 1022 travels in clear both ways.
const int kBigSealed = 1101;
const int kBigClear = 1022;
const int kBigBytes = 64;
// A 1 KB record (256 ints), sealed, for the cost table's second size.
const int kKiloSealed = 1102;
const int kKiloBytes = 1024;
static_assert(!cn::codec::EncryptedToServer(kBigClear) && !cn::codec::EncryptedToClient(kBigClear),
              "the clear id travels in clear both ways");
static_assert(cn::codec::EncryptedToServer(kBigSealed) && cn::codec::EncryptedToClient(kBigSealed) &&
                  cn::codec::EncryptedToServer(kKiloSealed) && cn::codec::EncryptedToClient(kKiloSealed),
              "the sealed ids are sealed both ways");
int RecordBytes(int id) { return id == kKiloSealed ? kKiloBytes : kBigBytes; }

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
  // The 64-byte record of the throughput, scale and loaded figures: sixteen
  // ints, sealed with the game key as kBigSealed and in clear as kBigClear.
  descbytes::Type big{64, 1, 0, {Num(0, 4, 16)}};
  descbytes::Type kilo{1024, 1, 0, {Num(0, 4, 256)}};
  descbytes::Lib lib1{
      1, {Msg(1, 0), Msg(kBigClear, 2), Msg(1028, 1), Msg(kMsgId, 0), Msg(kBigSealed, 2), Msg(kKiloSealed, 3)}};
  descbytes::Lib lib2{2, {Msg(1, 0), Msg(kBigClear, 2), Msg(kMsgId, 0), Msg(kBigSealed, 2), Msg(kKiloSealed, 3)}};
  return descbytes::Build({rec, key, big, kilo}, {lib1, lib2}).bytes;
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
    // CN_POLL_WINDOW_US sizes the worker's polling window (0: off), to
    // compare widths.
    if (const char* w = std::getenv("CN_POLL_WINDOW_US")) net->SetPollWindow(std::strtoul(w, nullptr, 10));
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
          for (int off = 0; n > 0 && off < n && !stop.load(std::memory_order_relaxed);) {
            int w = cn::platform::SocketSend(c, buf + off, n - off);
            if (w > 0) off += w;
            // A client that went away: its socket is done with.
            if (w < 0 && !cn::platform::SocketErrorIsWouldBlock(cn::platform::SocketLastError())) break;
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
  bool Open(uint16_t port) { return s.OpenTo(port); }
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
  std::atomic<int64_t> received{0};  // packets the server took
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
          received.fetch_add(1, std::memory_order_relaxed);
          for (int i = 0; i < answers; ++i)
            enet_peer_send(ev.peer, 0,
                           enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
          enet_packet_destroy(ev.packet);
        }
        // Everything the service took is answered in one flush.
        enet_host_flush(serverHost);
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
    return ExchangeBytes(std::vector<uint8_t>(msg, msg + sizeof msg), count);
  }
  // The same with the packet's bytes given.
  bool ExchangeBytes(const std::vector<uint8_t>& msg, int count) {
    enet_peer_send(peer, 0, enet_packet_create(msg.data(), msg.size(), ENET_PACKET_FLAG_RELIABLE));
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

// ------------------------------------------- peers in other processes ----

// The program itself, started again as a peer (--peer-echo=PORT) or as the
// spinners of the loaded figures (--spin=N): what the client's process uses
// is then measured alone.
std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// An echo of every byte on every connection: one thread blocked in epoll.
int RunEchoPeer(uint16_t port) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4096) != 0) return 1;
  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = l;
  epoll_ctl(ep, EPOLL_CTL_ADD, l, &ev);
  std::vector<uint8_t> buf(1 << 16);
  epoll_event evs[256];
  for (;;) {
    int n = epoll_wait(ep, evs, 256, -1);
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      if (fd == l) {
        int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event cev = {};
        cev.events = EPOLLIN;
        cev.data.fd = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        continue;
      }
      ssize_t got = read(fd, buf.data(), buf.size());
      if (got <= 0) {
        close(fd);
        continue;
      }
      for (ssize_t off = 0; off < got;) {
        ssize_t w = write(fd, buf.data() + off, static_cast<size_t>(got - off));
        if (w <= 0) break;
        off += w;
      }
    }
  }
}

// Threads that spin for ever at the ordinary priority: a game whose own
// threads fill every core.
int RunSpinners(int n) {
  std::vector<std::thread> t;
  for (int i = 0; i < n; ++i)
    t.emplace_back([] {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    });
  for (std::thread& th : t) th.join();
  return 0;
}

// The echo peer as a child process, on a free port; up once it accepts.
struct EchoChild {
  testsupport::Process p;
  uint16_t port = 0;
  bool Start() {
    port = testsupport::FreeLoopbackPort();
    if (!p.Start({SelfPath(), "--peer-echo=" + std::to_string(port)})) return false;
    for (int i = 0; i < 500; ++i) {
      cn::platform::Socket s = testsupport::ConnectLoopback(port);
      if (s != cn::platform::kInvalidSocket) {
        cn::platform::SocketClose(s);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// ------------------------------------------ one way and pipelined ----

// A package of the 64-byte record in wire form, sealed under the all-zero key
// of a connection that got no key message, or in clear.
std::vector<uint8_t> BigPackage(int id) {
  const int bytes = RecordBytes(id);
  uint8_t rec[kKiloBytes] = {};
  for (int i = 0; i < bytes; ++i) rec[i] = static_cast<uint8_t>(i);
  uint8_t body[kKiloBytes + 16];
  int len = bytes;
  if (id != kBigClear) {
    const uint8_t key[16] = {};
    cn::crypto::PaddedEncrypt(rec, bytes, key, body, len);
  } else {
    memcpy(body, rec, static_cast<size_t>(bytes));
  }
  std::vector<uint8_t> pkg(16 + static_cast<size_t>(len), 0);
  pkg[1] = 16;
  pkg[2] = static_cast<uint8_t>(len >> 8);
  pkg[3] = static_cast<uint8_t>(len);
  pkg[4] = static_cast<uint8_t>(id >> 8);
  pkg[5] = static_cast<uint8_t>(id);
  memcpy(pkg.data() + 16, body, static_cast<size_t>(len));
  return pkg;
}

// A raw server thread: answers each request of reqBytes with `burst` copies
// of `pkg` gathered into one buffer (down), or reads and counts bytes
// (burst 0: up).
struct RawPeer {
  cn::tool::refserver::Listener l;
  cn::platform::Socket accepted = cn::platform::kInvalidSocket;
  std::thread thread;
  std::atomic<int64_t> bytes{0};

  bool Open(const std::vector<uint8_t>& pkg, int burst, size_t reqBytes) {
    std::string err;
    if (!l.Open("127.0.0.1", 0, &err)) return false;
    thread = std::thread([this, pkg, burst, reqBytes] {
      accepted = l.Accept(10 * 1000 * 1000);
      if (accepted == cn::platform::kInvalidSocket) return;
      cn::platform::SocketSetNoDelay(accepted, true);
      std::vector<uint8_t> out;
      for (int i = 0; i < burst; ++i) out.insert(out.end(), pkg.begin(), pkg.end());
      std::vector<uint8_t> in(1 << 16);
      size_t pending = 0;
      for (;;) {
        int n = cn::platform::SocketRecv(accepted, in.data(), static_cast<int>(in.size()));
        if (n <= 0) return;
        bytes.fetch_add(n, std::memory_order_relaxed);
        if (burst == 0) continue;
        for (pending += static_cast<size_t>(n); pending >= reqBytes; pending -= reqBytes) {
          const uint8_t* p = out.data();
          size_t left = out.size();
          while (left > 0) {
            int w = cn::platform::SocketSend(accepted, p, static_cast<int>(left));
            if (w <= 0) return;
            p += w;
            left -= static_cast<size_t>(w);
          }
        }
      }
    });
    return true;
  }
  ~RawPeer() {
    l.Close();
    if (thread.joinable()) {
      cn::platform::SocketShutdown(accepted, 2);
      thread.join();
    }
    cn::platform::SocketClose(accepted);
  }
};

// The connection's request of a burst: the small sealed message.
const size_t kRequestBytes = kPackageBytes;

// Messages a second the connection takes from a peer that sends bursts of
// the package of id.
double ConnectionDown(int id, double seconds) {
  RawPeer peer;
  Session s;
  if (!peer.Open(BigPackage(id), kBurst, kRequestBytes) || !s.OpenTo(peer.l.Port())) return -1;
  int32_t req[2] = {0, 0};
  int64_t total = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    if (!s.net->SendMsg(kMsgId, req, sizeof req)) return -1;
    for (int got = 0; got < kBurst;) {
      tagCSSvrPkg* p = s.net->RecvMsg();
      if (p) {
        ++got;
      } else if (s.net->GetState() != NETWORK_STATE_CONNECTED) {
        return -1;
      }
    }
    total += kBurst;
  }
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same from plain TCP: one request, the burst read by blocking receives
// and walked package by package.
double TcpDown(double seconds) {
  RawPeer peer;
  const std::vector<uint8_t> pkg = BigPackage(kBigClear);
  if (!peer.Open(pkg, kBurst, kRequestBytes)) return -1;
  cn::platform::Socket c = testsupport::ConnectLoopback(peer.l.Port());
  if (c == cn::platform::kInvalidSocket) return -1;
  cn::platform::SocketSetNoDelay(c, true);
  uint8_t req[kRequestBytes] = {};
  std::vector<uint8_t> in(pkg.size() * kBurst);
  int64_t total = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    cn::platform::SocketSend(c, req, sizeof req);
    if (!RecvAll(c, in.data(), in.size())) break;
    int packages = 0;
    for (size_t off = 0; off + 16 <= in.size(); ++packages)
      off += 16 + (static_cast<size_t>(in[off + 2]) << 8 | in[off + 3]);
    total += packages;
  }
  const double rate = total / std::chrono::duration<double>(Clock::now() - start).count();
  cn::platform::SocketShutdown(c, 2);
  cn::platform::SocketClose(c);
  return rate;
}

// Messages a second the connection sends to a peer that only reads: SendMsg
// as fast as the send slots take them, until the peer has read them all.
double ConnectionUp(int id, double seconds) {
  RawPeer peer;
  Session s;
  if (!peer.Open({}, 0, 0) || !s.OpenTo(peer.l.Port())) return -1;
  uint8_t rec[kKiloBytes] = {};
  const int recBytes = RecordBytes(id);
  const int64_t pkgBytes = static_cast<int64_t>(BigPackage(id).size());
  int64_t sent = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    for (int i = 0; i < kBurst; ++i) {
      while (!s.net->SendMsg(id, rec, recBytes))
        if (s.net->GetState() != NETWORK_STATE_CONNECTED) return -1;
    }
    sent += kBurst;
  }
  while (peer.bytes.load() < sent * pkgBytes)
    if (std::chrono::duration<double>(Clock::now() - start).count() > seconds + 10) return -1;
  return sent / std::chrono::duration<double>(Clock::now() - start).count();
}

// Plain TCP up: one send per package, as a game writes each message.
double TcpUp(double seconds) {
  RawPeer peer;
  if (!peer.Open({}, 0, 0)) return -1;
  cn::platform::Socket c = testsupport::ConnectLoopback(peer.l.Port());
  if (c == cn::platform::kInvalidSocket) return -1;
  cn::platform::SocketSetNoDelay(c, true);
  const std::vector<uint8_t> pkg = BigPackage(kBigClear);
  int64_t sent = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    for (int i = 0; i < kBurst; ++i)
      if (cn::platform::SocketSend(c, pkg.data(), static_cast<int>(pkg.size())) != int(pkg.size())) return -1;
    sent += kBurst;
  }
  while (peer.bytes.load() < sent * static_cast<int64_t>(pkg.size())) {
  }
  const double rate = sent / std::chrono::duration<double>(Clock::now() - start).count();
  cn::platform::SocketShutdown(c, 2);
  cn::platform::SocketClose(c);
  return rate;
}

// ENet's reliable channel, one way in either direction, 80-byte packets.
double EnetOneWay(bool down, double seconds) {
  EnetPair pair;
  if (!pair.Open(down ? kBurst : 0)) return -1;
  const std::vector<uint8_t> pkg = BigPackage(kBigClear);
  int64_t total = 0;
  const auto start = Clock::now();
  if (down) {
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      if (!pair.ExchangeBytes(pkg, kBurst)) return -1;
      total += kBurst;
    }
  } else {
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      for (int i = 0; i < kBurst; ++i) {
        enet_peer_send(pair.peer, 0, enet_packet_create(pkg.data(), pkg.size(), ENET_PACKET_FLAG_RELIABLE));
        if (i % 64 == 63) {
          ENetEvent ev;
          while (enet_host_service(pair.clientHost, &ev, 0) > 0) {
          }
        }
      }
      total += kBurst;
    }
    ENetEvent ev;
    while (pair.received.load() < total) {
      enet_host_service(pair.clientHost, &ev, 0);
      if (std::chrono::duration<double>(Clock::now() - start).count() > seconds + 10) return -1;
    }
  }
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

// Pipelined echo, up to 64 messages in flight, through the polling echo.
const int kInFlight = 64;

double ConnectionPipelined(int id, double seconds) {
  PollingEcho echo;
  Session s;
  if (!echo.Open() || !s.OpenTo(echo.l.Port())) return -1;
  uint8_t rec[kBigBytes] = {};
  int64_t sent = 0, got = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    while (sent - got < kInFlight && s.net->SendMsg(id, rec, sizeof rec)) ++sent;
    while (s.net->RecvMsg()) ++got;
    if (s.net->GetState() != NETWORK_STATE_CONNECTED) return -1;
  }
  return got / std::chrono::duration<double>(Clock::now() - start).count();
}

// Plain TCP as a load tester keeps 64 in flight: blocking receives, and one
// send of a new package for each whole one that came back.
double TcpPipelined(double seconds) {
  PollingEcho echo;
  if (!echo.Open()) return -1;
  cn::platform::Socket c = testsupport::ConnectLoopback(echo.l.Port());
  if (c == cn::platform::kInvalidSocket) return -1;
  cn::platform::SocketSetNoDelay(c, true);
  const std::vector<uint8_t> pkg = BigPackage(kBigClear);
  const size_t len = pkg.size();
  std::vector<uint8_t> batch;
  for (int i = 0; i < kInFlight; ++i) batch.insert(batch.end(), pkg.begin(), pkg.end());
  cn::platform::SocketSend(c, batch.data(), static_cast<int>(batch.size()));
  std::vector<uint8_t> in(1 << 16);
  size_t held = 0;
  int64_t got = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    int n = cn::platform::SocketRecv(c, in.data(), static_cast<int>(in.size()));
    if (n <= 0) return -1;
    held += static_cast<size_t>(n);
    // The packages that came back whole are replaced, in one send.
    size_t back = 0;
    for (; held >= len; held -= len) ++back;
    got += static_cast<int64_t>(back);
    if (back > 0 && cn::platform::SocketSend(c, batch.data(), static_cast<int>(back * len)) != int(back * len))
      return -1;
  }
  const double rate = got / std::chrono::duration<double>(Clock::now() - start).count();
  cn::platform::SocketShutdown(c, 2);
  cn::platform::SocketClose(c);
  return rate;
}

double EnetPipelined(double seconds) {
  EnetPair pair;
  if (!pair.Open(1)) return -1;
  const std::vector<uint8_t> pkg = BigPackage(kBigClear);
  for (int i = 0; i < kInFlight; ++i)
    enet_peer_send(pair.peer, 0, enet_packet_create(pkg.data(), pkg.size(), ENET_PACKET_FLAG_RELIABLE));
  enet_host_flush(pair.clientHost);
  int64_t got = 0;
  const auto start = Clock::now();
  ENetEvent ev;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    bool any = false;
    while (enet_host_service(pair.clientHost, &ev, 0) > 0) {
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      enet_packet_destroy(ev.packet);
      ++got;
      any = true;
      enet_peer_send(pair.peer, 0, enet_packet_create(pkg.data(), pkg.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    if (any) enet_host_flush(pair.clientHost);
  }
  return got / std::chrono::duration<double>(Clock::now() - start).count();
}

void Throughput(double seconds) {
  struct Row {
    const char* what;
    double conn, tcp, enet;
  } rows[] = {
      {"one way down, 1101 sealed", ConnectionDown(kBigSealed, seconds), 0, 0},
      {"one way down, 1022 in clear", ConnectionDown(kBigClear, seconds), 0, 0},
      {"one way up, 1101 sealed", ConnectionUp(kBigSealed, seconds), 0, 0},
      {"one way up, 1022 in clear", ConnectionUp(kBigClear, seconds), 0, 0},
      {"pipelined echo (64 in flight), 1101 sealed", ConnectionPipelined(kBigSealed, seconds), 0, 0},
      {"pipelined echo (64 in flight), 1022 in clear", ConnectionPipelined(kBigClear, seconds), 0, 0},
  };
  const double tcpDown = TcpDown(seconds), enetDown = EnetOneWay(true, seconds);
  const double tcpUp = TcpUp(seconds), enetUp = EnetOneWay(false, seconds);
  const double tcpPipe = TcpPipelined(seconds), enetPipe = EnetPipelined(seconds);
  for (int i = 0; i < 6; ++i) {
    rows[i].tcp = i < 2 ? tcpDown : i < 4 ? tcpUp : tcpPipe;
    rows[i].enet = i < 2 ? enetDown : i < 4 ? enetUp : enetPipe;
  }
  std::printf(
      "\nthroughput, 64-byte records (80-byte packages in clear, 96 sealed), M messages/s; "
      "ids 1022 travel in clear, 1101 sealed with the game key; the anchors send 80-byte packages:\n");
  std::printf("  %-46s %8s %8s %8s %10s %10s\n", "", "conn", "TCP", "ENet", "conn/ENet", "conn/TCP");
  for (const Row& r : rows)
    std::printf("  %-46s %8.3f %8.3f %8.3f %10.2f %10.2f\n", r.what, r.conn / 1e6, r.tcp / 1e6, r.enet / 1e6,
                r.enet > 0 ? r.conn / r.enet : 0, r.tcp > 0 ? r.conn / r.tcp : 0);
}

// ------------------------------------------------ loaded round trip ----

// Round trips with every core busy: one spinner per core in another process,
// the game's thread polling every 20 µs (a sleep between looks), the server
// a thread blocked in recv. The connection against a TCP client that polls
// its non-blocking socket the same way.
void LoadedRoundTrips(int rounds, int perRound, int spinners) {
  BlockingEcho server;
  Session s;
  if (!server.Open()) return;
  s.EnterWorkDir();
  InitWinSock();
  if (!CNetwork::Create(&s.net, const_cast<char*>("127.0.0.1"), server.l.Port(), nullptr)) return;
  if (!server.AcceptOne(true)) return;
  for (int i = 0; i < 5000 && s.net->GetState() != NETWORK_STATE_CONNECTED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cn::platform::Socket tcp = testsupport::ConnectLoopback(server.l.Port());
  if (tcp == cn::platform::kInvalidSocket || !server.AcceptOne(true)) return;
  cn::platform::SocketSetNoDelay(tcp, true);
  cn::platform::SocketSetNonBlocking(tcp, true);
  const auto poll = std::chrono::microseconds(20);
  auto connOnce = [&]() -> double {
    int32_t rec[2] = {1, 2};
    auto t0 = Clock::now();
    if (!s.net->SendMsg(kMsgId, rec, sizeof rec)) return -1;
    while (!s.net->RecvMsg()) {
      if (s.net->GetState() != NETWORK_STATE_CONNECTED) return -1;
      std::this_thread::sleep_for(poll);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  auto tcpOnce = [&]() -> double {
    uint8_t msg[kPackageBytes] = {};
    auto t0 = Clock::now();
    if (cn::platform::SocketSend(tcp, msg, sizeof msg) != int(sizeof msg)) return -1;
    size_t got = 0;
    while (got < sizeof msg) {
      int n = cn::platform::SocketRecv(tcp, msg + got, static_cast<int>(sizeof msg - got));
      if (n > 0) {
        got += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return -1;
      std::this_thread::sleep_for(poll);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  testsupport::Process spin;
  if (spinners > 0 && !spin.Start({SelfPath(), "--spin=" + std::to_string(spinners)})) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> conn, plain;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < perRound; ++i) conn.push_back(connOnce());
    for (int i = 0; i < perRound; ++i) plain.push_back(tcpOnce());
  }
  if (spinners > 0) spin.Stop();
  cn::platform::SocketShutdown(tcp, 2);
  if (std::count_if(conn.begin(), conn.end(), [](double v) { return v < 0; }) ||
      std::count_if(plain.begin(), plain.end(), [](double v) { return v < 0; })) {
    std::printf("loaded round trips: a client failed\n");
    return;
  }
  g_p50["loaded connection"] = Percentile(conn, 0.5);
  g_p99["loaded connection"] = Percentile(conn, 0.99);
  g_p50["loaded tcp"] = Percentile(plain, 0.5);
  g_p99["loaded tcp"] = Percentile(plain, 0.99);
  std::printf(
      "\nround trips with %d spinners (every core busy), the game polling every 20 us, a blocking echo; "
      "%d interleaved rounds of %d:\n",
      spinners, rounds, perRound);
  std::printf("  connection   p50 %8.1f us   p99 %8.1f us\n", g_p50["loaded connection"], g_p99["loaded connection"]);
  std::printf("  polling TCP  p50 %8.1f us   p99 %8.1f us   (connection/TCP: p50 %.2f, p99 %.2f)\n",
              g_p50["loaded tcp"], g_p99["loaded tcp"], g_p50["loaded connection"] / g_p50["loaded tcp"],
              g_p99["loaded connection"] / g_p99["loaded tcp"]);
  cn::platform::SocketClose(tcp);
}

// -------------------------------------------- CPU at 10 to 1,000 ----

// Client CPU per message of n connections, one message in flight each at 100
// a second, against the echo peer in its own process. The game's loop is a
// 1 ms frame: it sends what is due and takes what came.
double ConnectionsCpuPerMessage(int n, double seconds, uint16_t port) {
  std::vector<CNetwork*> nets;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    CNetwork* net = nullptr;
    ok = CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), port, nullptr);
    if (ok) nets.push_back(net);
  }
  for (CNetwork* net : nets)
    for (int i = 0; i < 10000 && net->GetState() != NETWORK_STATE_CONNECTED; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (CNetwork* net : nets) ok = ok && net->GetState() == NETWORK_STATE_CONNECTED;
  double perMsg = -1;
  if (ok) {
    const auto period = std::chrono::milliseconds(10);
    std::vector<Clock::time_point> due(nets.size());
    std::vector<char> inFlight(nets.size(), 0);
    const auto start = Clock::now();
    for (size_t i = 0; i < nets.size(); ++i) due[i] = start + period * i / nets.size();
    int32_t rec[2] = {1, 2};
    int64_t got = 0, gotAtMark = 0;
    double cpuAtMark = 0;
    bool marked = false;
    const double warm = seconds / 5;
    for (;;) {
      const auto now = Clock::now();
      const double t = std::chrono::duration<double>(now - start).count();
      if (!marked && t >= warm) {
        marked = true;
        cpuAtMark = CpuSeconds();
        gotAtMark = got;
      }
      if (t >= warm + seconds) break;
      for (size_t i = 0; i < nets.size(); ++i) {
        if (!inFlight[i] && now >= due[i] && nets[i]->SendMsg(kMsgId, rec, sizeof rec)) {
          inFlight[i] = 1;
          due[i] += period;
          if (due[i] < now) due[i] = now + period;
        }
        if (nets[i]->RecvMsg()) {
          inFlight[i] = 0;
          ++got;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (got > gotAtMark) perMsg = (CpuSeconds() - cpuAtMark) / double(got - gotAtMark) * 1e6;
  }
  for (CNetwork* net : nets) CNetwork::Destroy(net);
  return perMsg;
}

// The same from n blocking TCP client threads: sleep until due, send, block
// in recv for the echo.
double TcpThreadsCpuPerMessage(int n, double seconds, uint16_t port) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> got{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto period = std::chrono::milliseconds(10);
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      cn::platform::Socket c = testsupport::ConnectLoopback(port);
      if (c == cn::platform::kInvalidSocket) return;
      cn::platform::SocketSetNoDelay(c, true);
      uint8_t msg[kPackageBytes] = {};
      auto due = start + period * i / n;
      while (!stop.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(due);
        due += period;
        if (cn::platform::SocketSend(c, msg, sizeof msg) != int(sizeof msg) || !RecvAll(c, msg, sizeof msg)) break;
        got.fetch_add(1, std::memory_order_relaxed);
      }
      cn::platform::SocketClose(c);
    });
  const double warm = seconds / 5;
  std::this_thread::sleep_for(std::chrono::duration<double>(warm));
  const double c0 = CpuSeconds();
  const int64_t g0 = got.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = CpuSeconds() - c0;
  const int64_t g1 = got.load();
  stop.store(true);
  for (std::thread& t : threads) t.join();
  return g1 > g0 ? cpu / double(g1 - g0) * 1e6 : -1;
}

void ScaleCpu(const std::vector<int>& counts, double seconds) {
  EchoChild peer;
  Session first;  // its work directory serves every connection
  first.EnterWorkDir();
  InitWinSock();
  if (!peer.Start()) {
    std::printf("scale: the echo peer did not start\n");
    return;
  }
  std::printf(
      "\nclient CPU per message (the echo peer in its own process), one in flight per connection, "
      "100 messages/s each, a 1 ms game loop:\n");
  for (int n : counts) {
    const double conn = ConnectionsCpuPerMessage(n, seconds, peer.port);
    const double tcp = TcpThreadsCpuPerMessage(n, seconds, peer.port);
    g_rate["cpu conn " + std::to_string(n)] = conn;
    g_rate["cpu tcp " + std::to_string(n)] = tcp;
    std::printf("  %5d connections: %7.1f us   %5d blocking TCP threads: %7.1f us   connection/TCP %.2f\n", n, conn, n,
                tcp, tcp > 0 ? conn / tcp : 0);
  }
}

// ----------------------------------------------------------- memory ----

// Resident memory a connection adds to the process over 100,000 small
// echoes, 32 in flight, from before it was made.
void MemoryOfOneConnection(int count) {
  EchoChild peer;
  Session s;
  s.EnterWorkDir();
  InitWinSock();
  if (!peer.Start()) return;
  const long long before = testsupport::ResidentBytes();
  if (!CNetwork::Create(&s.net, const_cast<char*>("127.0.0.1"), peer.port, nullptr)) return;
  for (int i = 0; i < 5000 && s.net->GetState() != NETWORK_STATE_CONNECTED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int32_t rec[2] = {1, 2};
  int sent = 0, got = 0;
  while (got < count && s.net->GetState() == NETWORK_STATE_CONNECTED) {
    while (sent < count && sent - got < 32 && s.net->SendMsg(kMsgId, rec, sizeof rec)) ++sent;
    while (s.net->RecvMsg()) ++got;
  }
  const long long grown = testsupport::ResidentBytes() - before;
  if (got < count) std::printf("memory: state %d error %d\n", int(s.net->GetState()), int(s.net->GetLastErr()));
  std::printf(
      "\nmemory: one connection after %d small echoes adds %lld KB resident (the receive ring is %d KB; "
      "a plain socket's buffers are the kernel's)\n",
      got, grown / 1024, int(NETWORK_RECV_RING_SIZE / 1024));
}

int Profile(const std::string& what) {
  const size_t colon = what.find(':');
  const std::string kind = what.substr(0, colon);
  const int id = colon == std::string::npos ? kBigClear : std::atoi(what.c_str() + colon + 1);
  double rate = -1;
  if (kind == "scale") {
    // scale:N: N connections of the scale figure for 5 s, the client alone.
    EchoChild peer;
    Session first;
    first.EnterWorkDir();
    InitWinSock();
    if (!peer.Start()) return 1;
    const double us = ConnectionsCpuPerMessage(id, 5, peer.port);
    std::printf("scale of %d connections: %.1f us client CPU per message\n", id, us);
    return us > 0 ? 0 : 1;
  }
  if (kind == "down") rate = ConnectionDown(id, 5);
  if (kind == "up") rate = ConnectionUp(id, 5);
  if (kind == "pipe") rate = ConnectionPipelined(id, 5);
  std::printf("%s of %d: %.3f M messages/s\n", kind.c_str(), id, rate / 1e6);
  return rate > 0 ? 0 : 1;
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
  // --sections=LIST picks among roundtrip, oneway, throughput, loaded,
  // scale, memory, idle, cpu and flood (all by default), to repeat one part
  // alone.
  bool quick = false;
  std::string sections = "roundtrip,oneway,throughput,loaded,scale,memory,idle,cpu,flood";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer-echo=", 12) == 0)
      return RunEchoPeer(static_cast<uint16_t>(std::atoi(argv[i] + 12)));
    if (std::strncmp(argv[i], "--spin=", 7) == 0) return RunSpinners(std::atoi(argv[i] + 7));
    // --profile=CASE[:ID] runs one case of the connection for 5 s and
    // nothing else, for a profiler: down, up or pipe, id 1022 (64 bytes in
    // clear, the default), 1101 (64 bytes sealed) or 1102 (1 KB sealed); or
    // scale:N, the client of the scale figure with N connections.
    if (std::strncmp(argv[i], "--profile=", 10) == 0) return Profile(argv[i] + 10);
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
  if (want("throughput")) Throughput(quick ? 0.1 : 1.0);
  if (want("loaded")) {
    // One spinner per core; the smoke run uses one, only to keep the
    // section working.
    // CN_SPINNERS overrides the count (0: none, to see the same loop on a
    // machine left alone). Short rounds, so that the two clients meet the
    // same load as it comes and goes on a shared machine.
    int spinners = quick ? 1 : int(cores);
    if (const char* n = std::getenv("CN_SPINNERS")) spinners = std::atoi(n);
    if (!quick && cores < 2) std::printf("note: %u core; the loaded round trips need 2 to mean anything\n", cores);
    LoadedRoundTrips(quick ? 1 : 50, quick ? 50 : 40, spinners);
  }
  if (want("scale")) ScaleCpu(quick ? std::vector<int>{10} : std::vector<int>{10, 100, 1000}, quick ? 0.3 : 3.0);
  if (want("memory")) MemoryOfOneConnection(quick ? 10000 : 100000);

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
