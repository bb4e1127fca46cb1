// cn-relay's cost and accuracy, side by side in one run:
//   RoundTrip/{direct,relay,socat}: 64 bytes there and back on one loopback
//     connection, straight to an echo server, through cn-relay with no fault
//     and through socat; p50 and p99 in microseconds;
//   Throughput/{direct,relay,socat}: bytes a second one way on one
//     connection into a server that discards them;
//   LatencyAccuracy: cn-relay with 50 ms on the server's direction, 200
//     connections each making round trips at once; the measured extra delay
//     at p50 and p99 against the straight round trip.
// No thread busy-polls: every wait blocks. Figures taken on a shared
// machine vary with its load; compare the variants of one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/process.h"

namespace {

namespace pf = cn::platform;
using Clock = std::chrono::steady_clock;

// A server on its own threads, one per connection: it echoes, or counts
// and discards.
class Server {
 public:
  explicit Server(bool echo) : echo_(echo) {
    thread_ = std::thread([this] {
      while (!stop_) {
        pf::Socket s = listener_.Accept(50);
        if (s == pf::kInvalidSocket) continue;
        pf::SocketSetNoDelay(s, true);
        std::lock_guard<std::mutex> lock(m_);
        conns_.emplace_back([this, s] { Serve(s); });
      }
    });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::atomic<uint64_t> received{0};

 private:
  void Serve(pf::Socket s) {
    std::vector<char> buf(256 * 1024);
    while (!stop_) {
      if (pf::SocketWaitReadable(s, 50000) != 1) continue;
      const int n = pf::SocketRecv(s, buf.data(), static_cast<int>(buf.size()));
      if (n <= 0) break;
      received += static_cast<uint64_t>(n);
      if (echo_ && !testsupport::SendAll(s, buf.data(), static_cast<size_t>(n))) break;
    }
    pf::SocketClose(s);
  }
  bool echo_;
  testsupport::LoopbackListener listener_{128};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::thread> conns_;
};

std::string RelayPath() {
  const char* bin = std::getenv("CN_BINARY_DIR");
  std::string dir = bin ? bin : "";
  if (dir.empty()) {
    // Run from the build tree: bench/relay/bench_relay.
    dir = "../..";
  }
  return dir + "/tools/relay/cn-relay";
}

// A relay process (cn-relay or socat) before upstream; port() is where to
// connect.
class Hop {
 public:
  Hop(const std::string& kind, uint16_t upstream, const std::vector<std::string>& extra = {}) : dir_("cn-bench-relay") {
    if (kind == "relay") {
      std::vector<std::string> argv = {RelayPath(), "--upstream", "127.0.0.1:" + std::to_string(upstream), "--seed",
                                       "1"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      if (!process_.Start(argv, dir_.File("out.log"))) return;
      for (int i = 0; i < 500 && port_ == 0; ++i) {
        const std::string out = testsupport::ReadFile(dir_.File("out.log"));
        const size_t at = out.find("\nlistening on ");
        if (at != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(out.c_str() + at + 14));
        if (port_ == 0) pf::SleepMs(10);
      }
    } else {
      const uint16_t port = testsupport::FreeLoopbackPort();
      if (!process_.Start({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
                           "TCP:127.0.0.1:" + std::to_string(upstream) + ",nodelay"},
                          dir_.File("out.log")))
        return;
      if (testsupport::WaitForPort(port, 5000)) port_ = port;
    }
  }
  uint16_t port() const { return port_; }
  std::string Log() const { return testsupport::ReadFile(dir_.File("out.log")); }

 private:
  testsupport::TempDir dir_;
  testsupport::Process process_;
  uint16_t port_ = 0;
};

const char* const kKinds[] = {"direct", "relay", "socat"};

// The connection's port for a kind: the server's own, or a hop's.
uint16_t PortFor(int kind, uint16_t server, std::unique_ptr<Hop>* hop) {
  if (kind == 0) return server;
  hop->reset(new Hop(kKinds[kind], server));
  return (*hop)->port();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool RoundTrip(pf::Socket c, char* buf, size_t n) {
  if (!testsupport::SendAll(c, buf, n)) return false;
  size_t got = 0;
  while (got < n) {
    if (pf::SocketWaitReadable(c, 5000000) != 1) return false;
    const int k = pf::SocketRecv(c, buf + got, static_cast<int>(n - got));
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

void BM_RoundTrip(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kKinds[kind]);
  Server echo(true);
  std::unique_ptr<Hop> hop;
  const uint16_t port = PortFor(kind, echo.port(), &hop);
  pf::Socket c = port ? testsupport::ConnectLoopback(port) : pf::kInvalidSocket;
  if (c == pf::kInvalidSocket) {
    state.SkipWithError(("no connection: " + (hop ? hop->Log() : std::string())).c_str());
    return;
  }
  pf::SocketSetNoDelay(c, true);
  char buf[64] = {1};
  for (int i = 0; i < 100; ++i) RoundTrip(c, buf, sizeof buf);  // warm
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    if (!RoundTrip(c, buf, sizeof buf)) {
      state.SkipWithError("the round trip failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  state.counters["p50_us"] = Percentile(us, 0.5);
  state.counters["p99_us"] = Percentile(us, 0.99);
  testsupport::CloseSocket(c);
}
BENCHMARK(BM_RoundTrip)->DenseRange(0, 2)->UseRealTime();

void BM_Throughput(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kKinds[kind]);
  Server sink(false);
  std::unique_ptr<Hop> hop;
  const uint16_t port = PortFor(kind, sink.port(), &hop);
  pf::Socket c = port ? testsupport::ConnectLoopback(port) : pf::kInvalidSocket;
  if (c == pf::kInvalidSocket) {
    state.SkipWithError("no connection");
    return;
  }
  const size_t kBlock = 256 * 1024, kPerIteration = 64 * kBlock;  // 16 MB
  std::vector<char> block(kBlock, 'x');
  uint64_t sent = 0;
  for (auto _ : state) {
    for (size_t done = 0; done < kPerIteration; done += kBlock) {
      if (!testsupport::SendAll(c, block.data(), kBlock)) {
        state.SkipWithError("a send failed");
        return;
      }
    }
    sent += kPerIteration;
    // Counted once the server has it all.
    while (sink.received.load() < sent) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  testsupport::CloseSocket(c);
}
BENCHMARK(BM_Throughput)->DenseRange(0, 2)->UseRealTime()->MinTime(0.5);

// 200 connections at once, each making round trips with small pauses, with
// 50 ms configured on the server's direction: the measured round trip less
// the straight one's p50. Each connection's first trip (which waits for the
// relay to accept it and for the server) is left out, and the trips are
// counted once all 200 are open.
void BM_LatencyAccuracy(benchmark::State& state) {
  const int kConnections = 200, kTrips = 20;
  const double kConfiguredMs = 50;
  Server echo(true);
  std::vector<double> base;
  {
    pf::Socket c = testsupport::ConnectLoopback(echo.port());
    pf::SocketSetNoDelay(c, true);
    char buf[64] = {1};
    for (int i = 0; i < 200; ++i) {
      const Clock::time_point t0 = Clock::now();
      RoundTrip(c, buf, sizeof buf);
      base.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    testsupport::CloseSocket(c);
  }
  const double baseMs = Percentile(base, 0.5);
  testsupport::TempDir dir("cn-bench-schedule");
  const std::string schedule = dir.File("latency.json");
  testsupport::WriteFile(schedule,
                         R"({"phases": [{"toxics": [{"type": "latency", "stream": "downstream",
                             "attributes": {"latency": 50}}]}]})");
  Hop relay("relay", echo.port(), {"--schedule", schedule});
  if (relay.port() == 0) {
    state.SkipWithError(("cn-relay did not start: " + relay.Log()).c_str());
    return;
  }
  std::vector<double> extra;
  std::mutex m;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    std::atomic<int> failed{0}, ready{0};
    for (int i = 0; i < kConnections; ++i)
      clients.emplace_back([&, i] {
        pf::Socket c = testsupport::ConnectLoopback(relay.port());
        if (c == pf::kInvalidSocket) {
          ++failed;
          return;
        }
        pf::SocketSetNoDelay(c, true);
        char buf[64] = {static_cast<char>(i)};
        if (!RoundTrip(c, buf, sizeof buf)) ++failed;
        ++ready;
        while (ready.load() + failed.load() < kConnections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<double> mine;
        for (int t = 0; t < kTrips; ++t) {
          const Clock::time_point t0 = Clock::now();
          if (!RoundTrip(c, buf, sizeof buf)) {
            ++failed;
            break;
          }
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() - baseMs);
          std::this_thread::sleep_for(std::chrono::milliseconds(1 + (i + t) % 7));
        }
        testsupport::CloseSocket(c);
        std::lock_guard<std::mutex> lock(m);
        extra.insert(extra.end(), mine.begin(), mine.end());
      });
    for (auto& t : clients) t.join();
    if (failed) state.SkipWithError((std::to_string(failed.load()) + " connections failed").c_str());
  }
  state.counters["base_p50_ms"] = baseMs;
  state.counters["p50_ms"] = Percentile(extra, 0.5);
  state.counters["p99_ms"] = Percentile(extra, 0.99);
  state.counters["p50_err_ms"] = Percentile(extra, 0.5) - kConfiguredMs;
  state.counters["p99_err_ms"] = Percentile(extra, 0.99) - kConfiguredMs;
  state.counters["trips"] = static_cast<double>(extra.size());
}
BENCHMARK(BM_LatencyAccuracy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  pf::SocketStartup(0x0202, nullptr);
  std::printf("bench_relay: %u cores; on a shared machine the figures move with its load\n",
              std::thread::hardware_concurrency());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
