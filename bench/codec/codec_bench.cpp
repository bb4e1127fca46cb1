// Pack and Unpack of a realistic message (nested structures, an array of
// structures under a count field, strings, a union, 8-byte numbers) against
// protobuf-C++ and protobuf-c on the same content, and memcpy of the host
// record as the limit. The ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "codec/netmsg.h"
#include "codec/walk.h"
#include "scene.pb-c.h"
#include "scene.pb.h"
#include "tools/protoc/protoc_cli.h"

namespace {

struct SPos { float fX, fY, fZ; };
struct SItem { unsigned dwId, dwStack; char szLabel[16]; };
struct SDamage { unsigned dwTarget; int iAmount; };
struct SNote { char szText[32]; };
union UEvent { SDamage stDamage; SNote stNote; };
struct SScene {
  unsigned dwActor; SPos stFrom, stTo; long long llStartTime; double dGold; unsigned short wCount;
  SItem astItems[16]; char szTitle[64]; unsigned char byKind; UEvent stEvent;
};
const int kItems = 8;

SScene MakeScene() {
  SScene s{};
  s.dwActor = 4711;
  s.stFrom = {1.5f, 2.5f, 3.5f};
  s.stTo = {10.f, 20.f, 30.f};
  s.llStartTime = 1234567890123LL;
  s.dGold = 99.75;
  s.wCount = kItems;
  for (int i = 0; i < kItems; ++i) {
    s.astItems[i].dwId = 1000 + i;
    s.astItems[i].dwStack = i + 1;
    std::snprintf(s.astItems[i].szLabel, 16, "item-%d", i);
  }
  std::strcpy(s.szTitle, "the hall of many pillars");
  s.byKind = 1;
  s.stEvent.stDamage = {77, -250};
  return s;
}

CNetMsg& Codec() {
  static CNetMsg* c = [] {
    std::vector<char> d;
    std::string err;
    if (!protoc::CompileSchemaFile(CN_BENCH_SCHEMA, -1, &d, nullptr, &err)) std::abort();
    CNetMsg* m = new CNetMsg;
    if (!m->InitFromMemory(d.data(), static_cast<int>(d.size()), 0, 1)) std::abort();
    if (m->FindMessage(10)->nHostSize != static_cast<int>(sizeof(SScene))) std::abort();
    return m;
  }();
  return *c;
}

void FillPb(cnbench::Scene* p, const SScene& s) {
  p->set_actor(s.dwActor);
  auto* f = p->mutable_from();
  f->set_x(s.stFrom.fX), f->set_y(s.stFrom.fY), f->set_z(s.stFrom.fZ);
  auto* t = p->mutable_to();
  t->set_x(s.stTo.fX), t->set_y(s.stTo.fY), t->set_z(s.stTo.fZ);
  p->set_start_time(s.llStartTime);
  p->set_gold(s.dGold);
  for (int i = 0; i < s.wCount; ++i) {
    auto* it = p->add_items();
    it->set_id(s.astItems[i].dwId);
    it->set_stack(s.astItems[i].dwStack);
    it->set_label(s.astItems[i].szLabel);
  }
  p->set_title(s.szTitle);
  p->set_kind(s.byKind);
  p->mutable_damage()->set_target(s.stEvent.stDamage.dwTarget);
  p->mutable_damage()->set_amount(s.stEvent.stDamage.iAmount);
}

std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}


void BM_CodecPack(benchmark::State& st) {
  const SScene s = MakeScene();
  char out[4096];
  for (auto _ : st) {
    int n = sizeof out;
    bool ok = Codec().Pack(10, reinterpret_cast<const char*>(&s), sizeof s, out, n);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}
// The plain walk over the field records, without the encoder's plan: what
// Pack did before the plan, and the reference the plan is tested against.
void BM_CodecPackWalk(benchmark::State& st) {
  const SScene s = MakeScene();
  const STypeDesc* pType = Codec().FindMessage(10);
  char out[4096];
  for (auto _ : st) {
    int n = 0;
    int r = codec::PackRecord(pType, out, sizeof out, reinterpret_cast<const char*>(&s), sizeof s,
                              Codec().GetVersion(), &n);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}
void BM_CodecUnpack(benchmark::State& st) {
  const SScene s = MakeScene();
  char wire[4096];
  int n = sizeof wire;
  if (!Codec().Pack(10, reinterpret_cast<const char*>(&s), sizeof s, wire, n)) std::abort();
  static SScene back;
  for (auto _ : st) {
    int m = sizeof back;
    bool ok = Codec().Unpack(10, wire, n, reinterpret_cast<char*>(&back), m);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  st.counters["wire_bytes"] = n;
}
void BM_ProtobufSerialize(benchmark::State& st) {
  cnbench::Scene p;
  FillPb(&p, MakeScene());
  std::string out;
  out.reserve(4096);
  for (auto _ : st) {
    out.clear();
    p.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["wire_bytes"] = static_cast<double>(out.size());
}
void BM_ProtobufParse(benchmark::State& st) {
  cnbench::Scene p;
  FillPb(&p, MakeScene());
  const std::string wire = p.SerializeAsString();
  for (auto _ : st) {
    cnbench::Scene q;  // a new message per received one
    bool ok = q.ParseFromString(wire);
    benchmark::DoNotOptimize(ok);
  }
}
void BM_ProtobufCPack(benchmark::State& st) {
  cnbench::Scene p;
  FillPb(&p, MakeScene());
  const std::string wire = p.SerializeAsString();
  Cnbench__Scene* c = cnbench__scene__unpack(nullptr, wire.size(), reinterpret_cast<const uint8_t*>(wire.data()));
  uint8_t out[4096];
  for (auto _ : st) {
    size_t n = cnbench__scene__pack(c, out);
    benchmark::DoNotOptimize(n);
  }
  cnbench__scene__free_unpacked(c, nullptr);
}
void BM_ProtobufCUnpack(benchmark::State& st) {
  cnbench::Scene p;
  FillPb(&p, MakeScene());
  const std::string wire = p.SerializeAsString();
  for (auto _ : st) {
    Cnbench__Scene* c = cnbench__scene__unpack(nullptr, wire.size(), reinterpret_cast<const uint8_t*>(wire.data()));
    benchmark::DoNotOptimize(c);
    cnbench__scene__free_unpacked(c, nullptr);
  }
}
// The limit: one copy of the host record. The pointers pass through
// DoNotOptimize so the compiler cannot see what they point to, and the
// clobber makes the copy land in memory on every iteration.
void BM_Memcpy(benchmark::State& st) {
  const SScene s = MakeScene();
  SScene d;
  for (auto _ : st) {
    const SScene* src = &s;
    SScene* dst = &d;
    benchmark::DoNotOptimize(src);
    benchmark::DoNotOptimize(dst);
    std::memcpy(dst, src, sizeof s);
    benchmark::ClobberMemory();
  }
  st.counters["bytes"] = sizeof s;
}

BENCHMARK(BM_CodecPack);
BENCHMARK(BM_CodecPackWalk);
BENCHMARK(BM_CodecUnpack);
BENCHMARK(BM_ProtobufSerialize);
BENCHMARK(BM_ProtobufParse);
BENCHMARK(BM_ProtobufCPack);
BENCHMARK(BM_ProtobufCUnpack);
BENCHMARK(BM_Memcpy);

// Collects the time per iteration of each benchmark to print the ratios: the
// median of its repetitions where there are several, else its one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        Times()[name] = r.GetAdjustedCPUTime();
        medians_.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !medians_.count(name)) {
        Times()[name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine may be shared: by default every benchmark runs in several
  // repetitions, interleaved in random order so that a busy spell falls on all
  // of them alike, and the ratios use the medians. Flags given on the command
  // line come later and win.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=9";
  char mix[] = "--benchmark_enable_random_interleaving=true";
  char agg[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps, mix, agg});
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  Codec();  // compile and load the description before anything is timed
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto& t = Times();
  // a over b: how many times as long a takes as b; 0 when either did not run.
  auto ratio = [&](const char* a, const char* b) { return t.count(a) && t.count(b) && t[b] > 0 ? t[a] / t[b] : 0.0; };
  std::printf("\nratios (higher: the codec is faster)\n");
  std::printf("  Pack   vs protobuf-C++ serialize: %.2fx (goal 1.5x)\n", ratio("BM_ProtobufSerialize", "BM_CodecPack"));
  std::printf("  Unpack vs protobuf-C++ parse:     %.2fx (goal 2x)\n", ratio("BM_ProtobufParse", "BM_CodecUnpack"));
  std::printf("  Pack   vs protobuf-c pack:        %.2fx (goal 2x)\n", ratio("BM_ProtobufCPack", "BM_CodecPack"));
  std::printf("  Unpack vs protobuf-c unpack:      %.2fx (goal 2x)\n", ratio("BM_ProtobufCUnpack", "BM_CodecUnpack"));
  std::printf("  Pack   vs the plain walk:         %.2fx\n", ratio("BM_CodecPackWalk", "BM_CodecPack"));
  std::printf("cost against memcpy of the %zu-byte host record (the limit; lower is better)\n", sizeof(SScene));
  std::printf("  Pack   takes %.1fx the time of the memcpy\n", ratio("BM_CodecPack", "BM_Memcpy"));
  std::printf("  Unpack takes %.1fx the time of the memcpy\n", ratio("BM_CodecUnpack", "BM_Memcpy"));
  return 0;
}
