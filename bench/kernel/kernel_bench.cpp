// Opening and reading packaged files: the kernel file system against
// PhysicsFS reading the same files from a zip archive.
#include <benchmark/benchmark.h>
#include <physfs.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/kernel/zip_bytes.h"
#include "kernel.h"
#include "tools/pack/archive_writer.h"

namespace fs = std::filesystem;

namespace {

// Both benchmarks pick a file with i++ % kFiles, so Files has to build exactly this many; with 64,
// the 65th pass opens file 0 again.
const int kFiles = 64;

std::vector<std::pair<std::string, std::string>> Files(size_t size) {
  std::vector<std::pair<std::string, std::string>> files;
  // The fixed seed gives the same content on every call for a given size, so the package and the
  // zip are compared on identical bytes.
  std::mt19937 rng(7);
  for (int i = 0; i < kFiles; ++i) {
    // Text-like content: packs about as well as the game's descriptions.
    std::string content;
    while (content.size() < size) content += "field" + std::to_string(rng() % 500) + " int32 count;\n";
    // The loop overshoots by part of a line. The cut to exactly size matters because the
    // benchmarks read into buffers of that many bytes.
    content.resize(size);
    files.push_back({"protocol/file" + std::to_string(i) + ".bin", content});
  }
  return files;
}

// A work folder holding data/bench.pak, data/package.cfg and bench.zip.
struct Fixture {
  fs::path dir;
  std::vector<std::pair<std::string, std::string>> files;
  explicit Fixture(size_t size) : files(Files(size)) {
    dir = fs::temp_directory_path() /
          ("cn-bench-" + std::to_string(std::random_device{}()) + "-" + std::to_string(size));
    fs::create_directories(dir / "data");
    cn::tool::pack::ArchiveWriter w;
    std::string error;
    w.Open((dir / "data" / "bench.pak").string(), &error);
    for (const auto& f : files) w.Add(f.first, f.second.data(), f.second.size(), &error);
    w.Finish(&error);
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a benchmark opens it.
    std::ofstream(dir / "data" / "package.cfg") << "bench.pak\n";
    std::ofstream(dir / "bench.zip", std::ios::binary) << benchzip::ZipArchive(files);
  }
  ~Fixture() {
    // With ec a failed removal is reported, not thrown; a throw leaving a destructor would end the
    // program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_KernelPackage(benchmark::State& state) {
  Fixture fx(static_cast<size_t>(state.range(0)));
  fs::path old = fs::current_path();
  // Entered before CFileSystem is built, which gets no path of its own. The inner block destroys
  // it before the old path returns, and fx deletes the folder only after that.
  fs::current_path(fx.dir);
  {
    CFileSystem files;
    std::vector<char> buf(static_cast<size_t>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
      CStream* s = files.Open(fx.files[i++ % kFiles].first.c_str(), STREAM_READ);
      if (!s || !s->Read(buf.data(), static_cast<unsigned>(s->GetSize()))) state.SkipWithError("read failed");
      if (s) s->Close();
      benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  }
  fs::current_path(old);
}

void BM_PhysfsZip(benchmark::State& state) {
  Fixture fx(static_cast<size_t>(state.range(0)));
  PHYSFS_init(nullptr);
  PHYSFS_mount((fx.dir / "bench.zip").c_str(), "/", 0);
  std::vector<char> buf(static_cast<size_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    PHYSFS_File* f = PHYSFS_openRead(fx.files[i++ % kFiles].first.c_str());
    // A short read and the -1 of a failed one both differ from the buffer size, so either marks
    // the run as failed.
    if (!f || PHYSFS_readBytes(f, buf.data(), buf.size()) != static_cast<PHYSFS_sint64>(buf.size()))
      state.SkipWithError("read failed");
    if (f) PHYSFS_close(f);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  // Releases the mounted zip before fx, destroyed on return, deletes it.
  PHYSFS_deinit();
}

BENCHMARK(BM_KernelPackage)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_PhysfsZip)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// Prints the results as usual, then the kernel's time over PhysicsFS's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates carry a suffix in their name, so Finalize finds plain runs only; with repetitions
    // the last one stays.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* arg : {"4096", "65536", "1048576"}) {
      auto k = times_.find(std::string("BM_KernelPackage/") + arg);
      auto p = times_.find(std::string("BM_PhysfsZip/") + arg);
      // A size filtered out on the command line has no entry and prints no ratio.
      if (k == times_.end() || p == times_.end() || k->second <= 0) continue;
      // PhysicsFS's time is divided by the kernel's: 30 against 20 prints 1.50x, so above 1 the
      // kernel is faster.
      printf("open+read %7s bytes: kernel package fs is %.2fx the speed of PhysicsFS on zip\n", arg,
             p->second / k->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
