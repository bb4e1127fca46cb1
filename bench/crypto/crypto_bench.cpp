// Cipher and digest against their anchors, with the ratios printed at the end
// (on a busy machine run with --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true: the medians are then used):
//  - PaddedEncrypt / PaddedDecrypt against a raw chain of EncryptBlock over
//    the same number of bytes (goal: the mode costs at most 5% more);
//  - EncryptBlock against textbook TEA at 16 cycles (goal: at least as fast);
//  - Md5Digest against OpenSSL's MD5 on 1 MiB (goal: at least 0.9x);
//  - several packages of 96 bytes and 1 KiB sealed or opened at once
//    (PaddedEncryptMany / PaddedDecryptMany, 2, 4 and 8 side by side)
//    against the same packages one by one and against textbook TEA chained
//    over the same blocks; the time printed is per package.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/md5.h"

void TextbookTea16(uint32_t* v, const uint32_t* k);

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

std::vector<unsigned char> Bytes(size_t n) {
  std::vector<unsigned char> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
  return b;
}

// ---- padded mode against the raw chain ----

void BM_PaddedEncrypt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto in = Bytes(static_cast<size_t>(n));
  std::vector<unsigned char> out(static_cast<size_t>(cn::crypto::PaddedLength(n)));
  for (auto _ : state) {
    int outLen = 0;
    cn::crypto::PaddedEncrypt(in.data(), n, kKey, out.data(), outLen);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_PaddedDecrypt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto in = Bytes(static_cast<size_t>(n));
  std::vector<unsigned char> cipher(static_cast<size_t>(cn::crypto::PaddedLength(n)));
  int cipherLen = 0;
  cn::crypto::PaddedEncrypt(in.data(), n, kKey, cipher.data(), cipherLen);
  std::vector<unsigned char> out(static_cast<size_t>(n) + 1);
  for (auto _ : state) {
    int outLen = n;
    if (cn::crypto::PaddedDecrypt(cipher.data(), cipherLen, kKey, out.data(), outLen) != 1) {
      state.SkipWithError("decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The raw chain: EncryptBlock over the padded length of bytes, each block
// mixed with the previous output first, so that, like the mode, every block
// waits for the one before it.
void BM_RawChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int len = cn::crypto::PaddedLength(n);
  const auto in = Bytes(static_cast<size_t>(len));
  std::vector<unsigned char> out(static_cast<size_t>(len));
  for (auto _ : state) {
    unsigned char prev[8] = {0};
    for (int off = 0; off < len; off += 8) {
      unsigned char blk[8];
      for (int j = 0; j < 8; ++j) blk[j] = in[static_cast<size_t>(off + j)] ^ prev[j];
      cn::crypto::EncryptBlock(blk, kKey, out.data() + off);
      std::memcpy(prev, out.data() + off, 8);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// ---- several packages at once against one by one ----

const int kManyMost = 8;

// `count` packages of `n` bytes: their plain bytes, their ciphertexts, room
// for the results.
struct Packages {
  std::vector<unsigned char> plain, cipher, out;
  int n, count, sealedLen;
  Packages(int n_, int count_) : n(n_), count(count_) {
    sealedLen = cn::crypto::PaddedLength(n);
    plain = Bytes(static_cast<size_t>(n * count));
    cipher.resize(static_cast<size_t>(sealedLen * count));
    out.resize(static_cast<size_t>(sealedLen * count));
    for (int i = 0; i < count; ++i) {
      int len = 0;
      cn::crypto::PaddedEncrypt(plain.data() + n * i, n, kKey, cipher.data() + sealedLen * i, len);
    }
  }
  void Jobs(cn::crypto::PaddedJob* jobs, bool seal) {
    for (int i = 0; i < count; ++i) {
      if (seal)
        jobs[i] = {plain.data() + n * i, n, out.data() + sealedLen * i, 0, 0};
      else
        jobs[i] = {cipher.data() + sealedLen * i, sealedLen, out.data() + sealedLen * i, n, 0};
    }
  }
};

void PerPackage(benchmark::State& state, int count) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["ns_per_package"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// args: bytes, packages at once (1: PaddedEncrypt / PaddedDecrypt one by one)
void BM_SealMany(benchmark::State& state) {
  Packages p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cn::crypto::PaddedJob jobs[kManyMost];
  for (auto _ : state) {
    if (p.count == 1) {
      int len = 0;
      cn::crypto::PaddedEncrypt(p.plain.data(), p.n, kKey, p.out.data(), len);
    } else {
      p.Jobs(jobs, true);
      cn::crypto::PaddedEncryptMany(jobs, p.count, kKey);
    }
    benchmark::DoNotOptimize(p.out.data());
    benchmark::ClobberMemory();
  }
  PerPackage(state, p.count);
}

void BM_OpenMany(benchmark::State& state) {
  Packages p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cn::crypto::PaddedJob jobs[kManyMost];
  for (auto _ : state) {
    if (p.count == 1) {
      int len = p.n;
      if (cn::crypto::PaddedDecrypt(p.cipher.data(), p.sealedLen, kKey, p.out.data(), len) != 1) {
        state.SkipWithError("decrypt failed");
        break;
      }
    } else {
      p.Jobs(jobs, false);
      cn::crypto::PaddedDecryptMany(jobs, p.count, kKey);
      if (jobs[p.count - 1].ok != 1) {
        state.SkipWithError("decrypt failed");
        break;
      }
    }
    benchmark::DoNotOptimize(p.out.data());
    benchmark::ClobberMemory();
  }
  PerPackage(state, p.count);
}

// Textbook TEA chained over the blocks of one package, native words: what
// the mode's chain would cost with no byte order and no frame.
void BM_TextbookChain(benchmark::State& state) {
  const int len = cn::crypto::PaddedLength(static_cast<int>(state.range(0)));
  std::vector<uint32_t> buf(static_cast<size_t>(len / 4));
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint32_t>(i * 2654435761u);
  uint32_t key[4];
  std::memcpy(key, kKey, 16);
  for (auto _ : state) {
    uint32_t py = 0, pz = 0;
    for (size_t i = 0; i < buf.size(); i += 2) {
      buf[i] ^= py;
      buf[i + 1] ^= pz;
      TextbookTea16(buf.data() + i, key);
      py = buf[i];
      pz = buf[i + 1];
    }
    benchmark::ClobberMemory();
  }
  PerPackage(state, 1);
}

// ---- block cipher against textbook TEA ----

const int kBlocks = 2048;  // 16 KiB

void BM_EncryptBlock(benchmark::State& state) {
  auto buf = Bytes(kBlocks * 8);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) cn::crypto::EncryptBlock(buf.data() + 8 * i, kKey, buf.data() + 8 * i);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * 8);
}

void BM_TextbookTea16(benchmark::State& state) {
  std::vector<uint32_t> buf(kBlocks * 2);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint32_t>(i * 2654435761u);
  uint32_t key[4];
  std::memcpy(key, kKey, 16);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) TextbookTea16(buf.data() + 2 * i, key);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * 8);
}

// ---- MD5 against OpenSSL on 1 MiB ----

const size_t kMiB = 1 << 20;

void BM_Md5Digest(benchmark::State& state) {
  const auto data = Bytes(kMiB);
  unsigned char out[16];
  for (auto _ : state) {
    cn::crypto::Md5Digest(out, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_OpenSslMd5(benchmark::State& state) {
  const auto data = Bytes(kMiB);
  unsigned char out[16];
  for (auto _ : state) {
    MD5(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB));
}
#pragma GCC diagnostic pop

const int kSizes[] = {64, 1024, 16384};

BENCHMARK(BM_PaddedEncrypt)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_PaddedDecrypt)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RawChain)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_SealMany)->ArgsProduct({{96, 1024}, {1, 2, 4, 8}});
BENCHMARK(BM_OpenMany)->ArgsProduct({{96, 1024}, {1, 2, 4, 8}});
BENCHMARK(BM_TextbookChain)->Arg(96)->Arg(1024);
BENCHMARK(BM_EncryptBlock);
BENCHMARK(BM_TextbookTea16);
BENCHMARK(BM_Md5Digest);
BENCHMARK(BM_OpenSslMd5);

// Prints as usual and keeps each run's CPU time per iteration by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> cpu;
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type != Run::RT_Aggregate)
        cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
      else if (r.aggregate_name == "median")
        cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatio(const RatioReporter& rep, const std::string& what, const std::string& ours, const std::string& anchor,
                const char* goal) {
  auto a = rep.cpu.find(ours), b = rep.cpu.find(anchor);
  if (a == rep.cpu.end() || b == rep.cpu.end() || b->second <= 0) return;
  std::printf("ratio %-34s %6.3f  (%s)\n", what.c_str(), a->second / b->second, goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n-- time ratios (ours / anchor; below 1 is faster) --\n");
  for (int n : kSizes) {
    const std::string s = std::to_string(n);
    PrintRatio(rep, "PaddedEncrypt/RawChain " + s, "BM_PaddedEncrypt/" + s, "BM_RawChain/" + s, "goal <= 1.05");
    PrintRatio(rep, "PaddedDecrypt/RawChain " + s, "BM_PaddedDecrypt/" + s, "BM_RawChain/" + s, "goal <= 1.05");
  }
  for (const char* n : {"96", "1024"}) {
    const std::string s = n;
    for (const char* c : {"2", "4", "8"}) {
      // Per package: the time of `c` at once over c, against one alone.
      const std::string many = s + "/" + c;
      auto perPackage = [&](const std::string& name, double count) {
        auto it = rep.cpu.find(name);
        return it == rep.cpu.end() ? -1.0 : it->second / count;
      };
      const double one = perPackage("BM_OpenMany/" + s + "/1", 1), open = perPackage("BM_OpenMany/" + many, atof(c));
      const double sone = perPackage("BM_SealMany/" + s + "/1", 1), seal = perPackage("BM_SealMany/" + many, atof(c));
      const double book = perPackage("BM_TextbookChain/" + s, 1);
      if (one > 0 && open > 0 && sone > 0 && seal > 0 && book > 0)
        std::printf(
            "per package %4s bytes, %s at once: open %7.1f ns (%.2fx alone %.1f), seal %7.1f ns (%.2fx alone %.1f);"
            " textbook chain %.1f ns\n",
            n, c, open, one / open, one, seal, sone / seal, sone, book);
    }
  }
  PrintRatio(rep, "EncryptBlock/TextbookTea16", "BM_EncryptBlock", "BM_TextbookTea16", "goal <= 1.00");
  PrintRatio(rep, "Md5Digest/OpenSslMd5 (1 MiB)", "BM_Md5Digest", "BM_OpenSslMd5", "goal <= 1.11, i.e. speed >= 0.9x");
  benchmark::Shutdown();
  return 0;
}
