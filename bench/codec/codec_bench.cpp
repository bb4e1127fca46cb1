// Pack and Unpack of two realistic messages against protobuf-C++ and
// protobuf-c on the same content, and memcpy of the host record as the limit:
// the small scene (nested structures, an array of structures under a count
// field, strings, a union, 8-byte numbers) and the camp of about 1 KB (20
// items with a nested position each, a fixed array, three strings, a union).
// The ratios and the cost per body byte are printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "codec/net_msg.h"
#include "codec/reference/plain_walk.h"
#include "scene.pb-c.h"
#include "scene.pb.h"
#include "tools/protoc/protoc_cli.h"

namespace {

struct SPos {
  float fX, fY, fZ;
};
struct SItem {
  unsigned dwId, dwStack;
  char szLabel[16];
};
struct SDamage {
  unsigned dwTarget;
  int iAmount;
};
struct SNote {
  char szText[32];
};
union UEvent {
  SDamage stDamage;
  SNote stNote;
};
struct SScene {
  unsigned dwActor;
  SPos stFrom, stTo;
  long long llStartTime;
  double dGold;
  unsigned short wCount;
  SItem astItems[16];
  char szTitle[64];
  unsigned char byKind;
  UEvent stEvent;
};
struct SGear {
  unsigned dwId, dwStack;
  unsigned short wSlot;
  char szLabel[16];
  SPos stPos;
};
struct SCamp {
  unsigned dwActor;
  SPos stFrom, stTo;
  long long llStartTime;
  double dGold;
  unsigned adwStats[12];
  unsigned short wCount;
  SGear astGear[24];
  char szTitle[64];
  char szGuild[32];
  unsigned char byKind;
  UEvent stEvent;
};

CNetMsg& Codec() {
  static CNetMsg* c = [] {
    std::vector<char> d;
    std::string err;
    if (!cn::tool::protoc::CompileSchemaFile(CN_BENCH_SCHEMA, -1, &d, nullptr, &err)) std::abort();
    CNetMsg* m = new CNetMsg;
    if (!m->InitFromMemory(d.data(), static_cast<int>(d.size()), 0, 1)) std::abort();
    // The host records here must have the layout the description compiler gave.
    if (m->FindMessage(10)->nHostSize != static_cast<int>(sizeof(SScene))) std::abort();
    if (m->FindMessage(11)->nHostSize != static_cast<int>(sizeof(SCamp))) std::abort();
    return m;
  }();
  return *c;
}

void FillPos(cnbench::Pos* p, const SPos& s) { p->set_x(s.fX), p->set_y(s.fY), p->set_z(s.fZ); }

// The head both messages share: actor, the two positions, time and gold.
template <class Host>
void MakeHead(Host& s) {
  s.dwActor = 4711;
  s.stFrom = {1.5f, 2.5f, 3.5f};
  s.stTo = {10.f, 20.f, 30.f};
  s.llStartTime = 1234567890123LL;
  s.dGold = 99.75;
}
template <class Pb, class Host>
void FillHead(Pb* p, const Host& s) {
  p->set_actor(s.dwActor);
  FillPos(p->mutable_from(), s.stFrom);
  FillPos(p->mutable_to(), s.stTo);
  p->set_start_time(s.llStartTime);
  p->set_gold(s.dGold);
}

// The small scene: 8 items, a damage event.
struct Small {
  using Host = SScene;
  using Pb = cnbench::Scene;
  static constexpr int kId = 10;
  static Host Make() {
    SScene s{};
    MakeHead(s);
    s.wCount = 8;
    for (int i = 0; i < s.wCount; ++i) {
      s.astItems[i].dwId = 1000 + i;
      s.astItems[i].dwStack = i + 1;
      std::snprintf(s.astItems[i].szLabel, 16, "item-%d", i);
    }
    std::strcpy(s.szTitle, "the hall of many pillars");
    s.byKind = 1;
    s.stEvent.stDamage = {77, -250};
    return s;
  }
  static void Fill(Pb* p, const Host& s) {
    FillHead(p, s);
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
  static void* CUnpack(const std::string& w) {
    return cnbench__scene__unpack(nullptr, w.size(), reinterpret_cast<const uint8_t*>(w.data()));
  }
  static size_t CPack(const void* c, uint8_t* out) {
    return cnbench__scene__pack(static_cast<const Cnbench__Scene*>(c), out);
  }
  static void CFree(void* c) { cnbench__scene__free_unpacked(static_cast<Cnbench__Scene*>(c), nullptr); }
};

// The camp of about 1 KB: 20 items with a nested position, a note event.
struct Camp {
  using Host = SCamp;
  using Pb = cnbench::Camp;
  static constexpr int kId = 11;
  static Host Make() {
    SCamp s{};
    MakeHead(s);
    for (int i = 0; i < 12; ++i) s.adwStats[i] = 100u * i + 7u;
    s.wCount = 20;
    for (int i = 0; i < s.wCount; ++i) {
      SGear& g = s.astGear[i];
      g.dwId = 20000 + 17 * i;
      g.dwStack = 1 + i % 5;
      g.wSlot = static_cast<unsigned short>(i);
      std::snprintf(g.szLabel, 16, "sword-%02d-fire", i);
      g.stPos = {0.5f * i, 1.25f * i, -2.0f * i};
    }
    std::snprintf(s.szTitle, 64, "%.40s", "the hall of many pillars and long roads, far");
    std::snprintf(s.szGuild, 32, "%.20s", "keepers of the north gate");
    s.byKind = 2;
    std::snprintf(s.stEvent.stNote.szText, 32, "%.27s", "the gate opens at the third bell");
    return s;
  }
  static void Fill(Pb* p, const Host& s) {
    FillHead(p, s);
    for (unsigned v : s.adwStats) p->add_stats(v);
    for (int i = 0; i < s.wCount; ++i) {
      const SGear& g = s.astGear[i];
      auto* it = p->add_gear();
      it->set_id(g.dwId);
      it->set_stack(g.dwStack);
      it->set_slot(g.wSlot);
      it->set_label(g.szLabel);
      FillPos(it->mutable_pos(), g.stPos);
    }
    p->set_title(s.szTitle);
    p->set_guild(s.szGuild);
    p->set_kind(s.byKind);
    p->mutable_note()->set_text(s.stEvent.stNote.szText);
  }
  static void* CUnpack(const std::string& w) {
    return cnbench__camp__unpack(nullptr, w.size(), reinterpret_cast<const uint8_t*>(w.data()));
  }
  static size_t CPack(const void* c, uint8_t* out) {
    return cnbench__camp__pack(static_cast<const Cnbench__Camp*>(c), out);
  }
  static void CFree(void* c) { cnbench__camp__free_unpacked(static_cast<Cnbench__Camp*>(c), nullptr); }
};

std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}

// Wire bytes of message M as the codec encodes it.
template <class M>
int WireOf(const typename M::Host& s, char* wire, int cap) {
  int n = cap;
  if (!Codec().Pack(M::kId, reinterpret_cast<const char*>(&s), sizeof s, wire, n)) std::abort();
  return n;
}

template <class M>
void BM_CodecPack(benchmark::State& st) {
  const typename M::Host s = M::Make();
  char out[4096];
  for (auto _ : st) {
    int n = sizeof out;
    bool ok = Codec().Pack(M::kId, reinterpret_cast<const char*>(&s), sizeof s, out, n);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}
// The plain walk over the field records, without the encoder's plan: what
// Pack did before the plan, and the reference the plan is tested against.
template <class M>
void BM_CodecPackWalk(benchmark::State& st) {
  const typename M::Host s = M::Make();
  const cn::codec::STypeDesc* pType = Codec().FindMessage(M::kId);
  char out[4096];
  for (auto _ : st) {
    int n = 0;
    int r = cn::codec::PackRecord(pType, out, sizeof out, reinterpret_cast<const char*>(&s), sizeof s,
                                  Codec().GetVersion(), &n);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}
template <class M>
void BM_CodecUnpack(benchmark::State& st) {
  char wire[4096];
  const int n = WireOf<M>(M::Make(), wire, sizeof wire);
  static typename M::Host back;
  for (auto _ : st) {
    int m = sizeof back;
    bool ok = Codec().Unpack(M::kId, wire, n, reinterpret_cast<char*>(&back), m);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  st.counters["wire_bytes"] = n;
}
// The plain decoder walk, the reference of the decoder's plan.
template <class M>
void BM_CodecUnpackWalk(benchmark::State& st) {
  char wire[4096];
  const int n = WireOf<M>(M::Make(), wire, sizeof wire);
  const cn::codec::STypeDesc* pType = Codec().FindMessage(M::kId);
  static typename M::Host back;
  for (auto _ : st) {
    int m = 0;
    int r = cn::codec::UnpackRecord(pType, reinterpret_cast<char*>(&back), sizeof back, wire, n, Codec().GetVersion(),
                                    &m);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
template <class M>
void BM_ProtobufSerialize(benchmark::State& st) {
  typename M::Pb p;
  M::Fill(&p, M::Make());
  std::string out;
  out.reserve(4096);
  for (auto _ : st) {
    out.clear();
    p.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["wire_bytes"] = static_cast<double>(out.size());
}
template <class M>
void BM_ProtobufParse(benchmark::State& st) {
  typename M::Pb p;
  M::Fill(&p, M::Make());
  const std::string wire = p.SerializeAsString();
  for (auto _ : st) {
    typename M::Pb q;  // a new message per received one
    bool ok = q.ParseFromString(wire);
    benchmark::DoNotOptimize(ok);
  }
}
template <class M>
void BM_ProtobufCPack(benchmark::State& st) {
  typename M::Pb p;
  M::Fill(&p, M::Make());
  void* c = M::CUnpack(p.SerializeAsString());
  uint8_t out[4096];
  for (auto _ : st) {
    size_t n = M::CPack(c, out);
    benchmark::DoNotOptimize(n);
  }
  M::CFree(c);
}
template <class M>
void BM_ProtobufCUnpack(benchmark::State& st) {
  typename M::Pb p;
  M::Fill(&p, M::Make());
  const std::string wire = p.SerializeAsString();
  for (auto _ : st) {
    void* c = M::CUnpack(wire);
    benchmark::DoNotOptimize(c);
    M::CFree(c);
  }
}
// The limit: one copy of the host record. The pointers pass through
// DoNotOptimize so the compiler cannot see what they point to, and the
// clobber makes the copy land in memory on every iteration.
template <class M>
void BM_Memcpy(benchmark::State& st) {
  const typename M::Host s = M::Make();
  typename M::Host d;
  for (auto _ : st) {
    const typename M::Host* src = &s;
    typename M::Host* dst = &d;
    benchmark::DoNotOptimize(src);
    benchmark::DoNotOptimize(dst);
    std::memcpy(dst, src, sizeof s);
    benchmark::ClobberMemory();
  }
  st.counters["bytes"] = sizeof s;
}

#define CN_CODEC_BENCHMARKS(M)                 \
  BENCHMARK_TEMPLATE(BM_CodecPack, M);         \
  BENCHMARK_TEMPLATE(BM_CodecPackWalk, M);     \
  BENCHMARK_TEMPLATE(BM_CodecUnpack, M);       \
  BENCHMARK_TEMPLATE(BM_CodecUnpackWalk, M);   \
  BENCHMARK_TEMPLATE(BM_ProtobufSerialize, M); \
  BENCHMARK_TEMPLATE(BM_ProtobufParse, M);     \
  BENCHMARK_TEMPLATE(BM_ProtobufCPack, M);     \
  BENCHMARK_TEMPLATE(BM_ProtobufCUnpack, M);   \
  BENCHMARK_TEMPLATE(BM_Memcpy, M)
CN_CODEC_BENCHMARKS(Small);
CN_CODEC_BENCHMARKS(Camp);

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

// Prints the ratios of message M (named m in the benchmark names).
template <class M>
void PrintRatios(const char* m, const char* what) {
  auto& t = Times();
  auto key = [&](const char* bm) { return std::string(bm) + "<" + m + ">"; };
  // a over b: how many times as long a takes as b; 0 when either did not run.
  auto ratio = [&](const char* a, const char* b) {
    const std::string ka = key(a), kb = key(b);
    return t.count(ka) && t.count(kb) && t[kb] > 0 ? t[ka] / t[kb] : 0.0;
  };
  char wire[4096];
  const int nWire = WireOf<M>(M::Make(), wire, sizeof wire);
  std::printf("\n%s: %d body bytes, %zu-byte host record\n", what, nWire, sizeof(typename M::Host));
  std::printf(" ratios (higher: the codec is faster)\n");
  std::printf("  Pack   vs protobuf-C++ serialize: %.2fx (goal 2.5x)\n", ratio("BM_ProtobufSerialize", "BM_CodecPack"));
  std::printf("  Unpack vs protobuf-C++ parse:     %.2fx (goal 6x)\n", ratio("BM_ProtobufParse", "BM_CodecUnpack"));
  std::printf("  Pack   vs protobuf-c pack:        %.2fx\n", ratio("BM_ProtobufCPack", "BM_CodecPack"));
  std::printf("  Unpack vs protobuf-c unpack:      %.2fx\n", ratio("BM_ProtobufCUnpack", "BM_CodecUnpack"));
  std::printf("  Pack   vs the plain walk:         %.2fx\n", ratio("BM_CodecPackWalk", "BM_CodecPack"));
  std::printf("  Unpack vs the plain walk:         %.2fx\n", ratio("BM_CodecUnpackWalk", "BM_CodecUnpack"));
  const std::string kp = key("BM_CodecPack"), ku = key("BM_CodecUnpack");
  if (t.count(kp) && t.count(ku) && nWire > 0) {
    // Both work on the same body, so per body byte the ratio is the times'.
    std::printf(" per body byte: Pack %.3f ns, Unpack %.3f ns; Unpack %.2fx as fast as Pack (goal 1x)\n", t[kp] / nWire,
                t[ku] / nWire, t[ku] > 0 ? t[kp] / t[ku] : 0.0);
  }
  std::printf(" cost against memcpy of the host record (the limit; lower is better)\n");
  std::printf("  Pack   takes %.1fx the time of the memcpy (goal at most 10x)\n", ratio("BM_CodecPack", "BM_Memcpy"));
  std::printf("  Unpack takes %.1fx the time of the memcpy (goal at most 10x)\n", ratio("BM_CodecUnpack", "BM_Memcpy"));
}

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
  PrintRatios<Small>("Small", "small scene");
  PrintRatios<Camp>("Camp", "camp of about 1 KB");
  return 0;
}
