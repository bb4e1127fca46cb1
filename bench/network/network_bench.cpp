// Small messages on loopback: the connection (SendMsg, the reference server's
// echo, RecvMsg polled by the game's thread) against a plain blocking TCP
// ping-pong and ENet's reliable ping-pong, round trip with p50 and p99, and
// one-way throughput. The ratios against the anchors are printed at the end.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/description_bytes.h"
#include "tests/support/process.h"
#include "tools/refserver/game_service.h"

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

void Report(benchmark::State& state, const std::string& name, const std::vector<double>& us) {
  g_p50[name] = Percentile(us, 0.50);
  g_p99[name] = Percentile(us, 0.99);
  state.counters["p50_us"] = g_p50[name];
  state.counters["p99_us"] = g_p99[name];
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
  std::unique_ptr<refserver::GameService> server;
  CNetwork* net = nullptr;
  std::filesystem::path oldCwd;

  bool Open(const std::string& script) {
    std::vector<uint8_t> desc = Description();
    std::filesystem::create_directories(dir.path() + "/protocol");
    testsupport::WriteFile(dir.File("protocol/ov_cproto.bin"), std::string(desc.begin(), desc.end()));
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    refserver::GameOptions opt;
    opt.description = desc;
    opt.keyGiven = true;
    for (int i = 0; i < 16; ++i) opt.key[i] = static_cast<uint8_t>(i * 7);
    std::string err;
    if (!script.empty() && !refserver::ParseScript(script, &opt.script, &err)) return false;
    server.reset(new refserver::GameService(opt));
    if (!server->Start(&err)) return false;
    InitWinSock();
    if (!CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server->Port(), nullptr))
      return false;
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

void BM_ConnectionRoundTrip(benchmark::State& state) {
  Session s;
  if (!s.Open("")) {
    state.SkipWithError("the connection did not come up");
    return;
  }
  int32_t rec[2] = {1, 2};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!s.net->SendMsg(kMsgId, rec, sizeof rec)) {
      state.SkipWithError("SendMsg refused");
      return;
    }
    tagCSSvrPkg* p = nullptr;
    while (!(p = s.net->RecvMsg())) {
      if (s.net->GetState() != NETWORK_STATE_CONNECTED) {
        state.SkipWithError("connection lost");
        return;
      }
    }
    s.net->FreeRecvMsg(p);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Report(state, "connection", us);
}

void BM_ConnectionOneWay(benchmark::State& state) {
  // The server sends a burst of small messages; the game's thread takes them.
  Session s;
  if (!s.Open("on 1100 reply 1100 zeros:8 times " + std::to_string(kBurst) + "\n")) {
    state.SkipWithError("the connection did not come up");
    return;
  }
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
  state.SetItemsProcessed(total);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

// ------------------------------------------- plain blocking TCP ----

// The server end answers each package of packageBytes: with the package
// itself (echo), or with a burst of `burst` packages written as the
// reference server writes them, gathered into one buffer.
struct TcpPair {
  refserver::Listener l;
  platform::Socket client = platform::kInvalidSocket;
  platform::Socket accepted = platform::kInvalidSocket;
  std::thread server;

  bool Open(size_t packageBytes, int burst) {
    std::string err;
    if (!l.Open("127.0.0.1", 0, &err)) return false;
    client = platform::SocketTcp();
    if (platform::SocketConnect(client, platform::DottedToAddress("127.0.0.1"), l.Port()) != 0) return false;
    accepted = l.Accept(5 * 1000 * 1000);
    if (accepted == platform::kInvalidSocket) return false;
    platform::SocketSetNoDelay(client, true);
    platform::SocketSetNoDelay(accepted, true);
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
          int n = platform::SocketRecv(accepted, in.data() + got, static_cast<int>(packageBytes - got));
          if (n <= 0) return;
          got += static_cast<size_t>(n);
        }
        const uint8_t* p = burst == 1 ? in.data() : out.data();
        size_t left = packageBytes * static_cast<size_t>(burst);
        while (left > 0) {
          int n = platform::SocketSend(accepted, p, static_cast<int>(left));
          if (n <= 0) return;
          p += n;
          left -= static_cast<size_t>(n);
        }
      }
    });
    return true;
  }
  ~TcpPair() {
    platform::SocketShutdown(client, 2);
    if (server.joinable()) server.join();
    platform::SocketClose(client);
    platform::SocketClose(accepted);
  }
};

bool RecvAll(platform::Socket s, uint8_t* p, size_t n) {
  while (n > 0) {
    int r = platform::SocketRecv(s, p, static_cast<int>(n));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

const size_t kPackageBytes = 16 + kBodyBytes + 10 + 6;  // head and a padded ciphertext: 40

void BM_TcpRoundTrip(benchmark::State& state) {
  TcpPair t;
  if (!t.Open(kPackageBytes, 1)) {
    state.SkipWithError("no TCP pair");
    return;
  }
  uint8_t msg[kPackageBytes] = {};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::SocketSend(t.client, msg, sizeof msg);
    if (!RecvAll(t.client, msg, sizeof msg)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Report(state, "tcp", us);
}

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
    platform::SocketSend(t.client, msg, sizeof msg);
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

// ------------------------------------------------------------- ENet ----

void BM_EnetRoundTrip(benchmark::State& state) {
  if (enet_initialize() != 0) {
    state.SkipWithError("enet_initialize failed");
    return;
  }
  ENetAddress addr;
  enet_address_set_host(&addr, "127.0.0.1");
  addr.port = testsupport::FreeLoopbackPort();
  ENetHost* serverHost = enet_host_create(&addr, 1, 1, 0, 0);
  ENetHost* clientHost = enet_host_create(nullptr, 1, 1, 0, 0);
  if (!serverHost || !clientHost) {
    state.SkipWithError("no ENet hosts");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread server([&] {
    ENetEvent ev;
    while (!stop.load()) {
      while (enet_host_service(serverHost, &ev, 1) > 0) {
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          ENetPacket* back = enet_packet_create(ev.packet->data, ev.packet->dataLength,
                                                ENET_PACKET_FLAG_RELIABLE);
          enet_peer_send(ev.peer, 0, back);
          enet_packet_destroy(ev.packet);
          enet_host_flush(serverHost);
        }
      }
    }
  });
  ENetPeer* peer = enet_host_connect(clientHost, &addr, 1, 0);
  ENetEvent ev;
  bool connected = false;
  for (int i = 0; i < 5000 && !connected; ++i)
    if (enet_host_service(clientHost, &ev, 1) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
  std::vector<double> us;
  uint8_t msg[kPackageBytes] = {};
  if (connected) {
    for (auto _ : state) {
      auto t0 = Clock::now();
      enet_peer_send(peer, 0, enet_packet_create(msg, sizeof msg, ENET_PACKET_FLAG_RELIABLE));
      enet_host_flush(clientHost);
      bool got = false;
      while (!got) {
        if (enet_host_service(clientHost, &ev, 0) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
          enet_packet_destroy(ev.packet);
          got = true;
        }
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(state, "enet", us);
  } else {
    state.SkipWithError("ENet did not connect");
  }
  stop.store(true);
  server.join();
  enet_host_destroy(clientHost);
  enet_host_destroy(serverHost);
  enet_deinitialize();
}

BENCHMARK(BM_ConnectionRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TcpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EnetRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConnectionOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [](const char* what, double a, double b) {
    if (a > 0 && b > 0) std::printf("  %-44s %8.2f\n", what, a / b);
  };
  std::printf("\nratios (connection / anchor):\n");
  ratio("round trip p50, connection / plain TCP", g_p50["connection"], g_p50["tcp"]);
  ratio("round trip p99, connection / plain TCP", g_p99["connection"], g_p99["tcp"]);
  ratio("round trip p50, connection / ENet reliable", g_p50["connection"], g_p50["enet"]);
  ratio("round trip p99, connection / ENet reliable", g_p99["connection"], g_p99["enet"]);
  double conn = 0, tcp = 0;
  for (auto& kv : g_rate) {
    if (kv.first.find("ConnectionOneWay") != std::string::npos) conn = kv.second;
    if (kv.first.find("TcpOneWay") != std::string::npos) tcp = kv.second;
  }
  ratio("one-way messages/s, connection / plain TCP", conn, tcp);
  benchmark::Shutdown();
  return 0;
}
