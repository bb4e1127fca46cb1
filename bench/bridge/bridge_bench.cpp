// A 32-byte package from the game's end to a second process and back, through
// the bridge, against the same ping-pong over a UNIX domain socket pair. Both
// peers are forked before anything is opened, so each opens its own end. The
// ratio is printed after the run.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "cn/bridge.h"
#include "platform/platform.h"

namespace {

const int kBody = 32;
const int kStopId = 2;

std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}

// The other end: echoes every package until the stop message.
void EchoBridge() {
  CNetwork* net = nullptr;
  if (!CDummyNetwork::CreateDummy(&net, true)) _exit(1);
  for (;;) {
    tagCSSvrPkg* r = net->RecvMsg();
    if (!r) continue;
    bool stop = r->stHead.shMsgID == kStopId;
    if (!stop)
      while (!net->SendMsg(r->stHead.shMsgID, r->abyBody, r->stHead.wBodyLen)) {
      }
    net->FreeRecvMsg(r);
    if (stop) break;
  }
  CNetwork::Destroy(net);
  _exit(0);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  std::string prefix = "cnbench" + std::to_string(getpid()) + "_";
  cn::platform::SetSharedNamePrefix(prefix.c_str());
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
    EchoBridge();
  }
  CNetwork* game = nullptr;
  if (child < 0 || !CDummyNetwork::CreateDummy(&game, false)) {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    state.SkipWithError("cannot start the bridge");
    return;
  }
  char body[kBody] = "a small package of the game";
  for (auto _ : state) {
    while (!game->SendMsg(7, body, kBody)) {
    }
    tagCSSvrPkg* r;
    while (!(r = game->RecvMsg())) {
    }
    benchmark::DoNotOptimize(r->abyBody[0]);
    game->FreeRecvMsg(r);
  }
  game->SendMsg(kStopId, body, 0);
  waitpid(child, nullptr, 0);
  CNetwork::Destroy(game);
}
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime();

bool Exact(int fd, char* buf, int n, bool write) {
  for (int done = 0; done < n;) {
    ssize_t k = write ? ::write(fd, buf + done, n - done) : ::read(fd, buf + done, n - done);
    if (k <= 0) return false;
    done += static_cast<int>(k);
  }
  return true;
}

void BM_UnixSocketPingPong(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    char buf[kBody];
    while (Exact(fds[1], buf, kBody, false) && Exact(fds[1], buf, kBody, true)) {
    }
    _exit(0);
  }
  close(fds[1]);
  char body[kBody] = "a small package of the game";
  for (auto _ : state) {
    Exact(fds[0], body, kBody, true);
    Exact(fds[0], body, kBody, false);
    benchmark::DoNotOptimize(body[0]);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_UnixSocketPingPong)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median stands for the benchmark.
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Iteration && !Times().count(name + "#median")) Times()[name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        Times()[name] = r.GetAdjustedRealTime();
        Times()[name + "#median"] = 1;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both ends of the bridge round trip poll without sleeping: each needs a
  // core of its own, or the figure measures the scheduler.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 2)
    std::printf(
        "this machine has %ld core(s); the bridge round trip polls on two and is not "
        "measured fairly here\n",
        cores);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto& t = Times();
  const char* bridge = "BM_BridgeRoundTrip/real_time";
  const char* unixs = "BM_UnixSocketPingPong/real_time";
  if (t.count(bridge) && t.count(unixs) && t[bridge] > 0)
    std::printf(
        "\nratio (higher: the bridge is faster)\n"
        "  bridge round trip vs UNIX socket ping-pong: %.2fx\n",
        t[unixs] / t[bridge]);
  return 0;
}
