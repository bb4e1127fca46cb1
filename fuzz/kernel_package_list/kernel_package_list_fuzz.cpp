// The file system built from a fuzzed data/package.cfg and fuzzed package
// files in a private working directory: the list is read, every package it
// names is opened and walked, and the index is built. Then every indexed path
// is opened through OpenFile and read whole, as the game would, and a loose
// file is opened beside them.
//
// Input: parts separated by the four bytes FF 'P' 'K' FF. Part 0 is the
// package list; part k (1..4) is written as data/pk.pak (p1.pak, ...).
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "kernel.h"

namespace {
const char kMark[] = "\xffPK\xff";
const int kMaxPackages = 4;
// Entries are read whole up to this size; a larger one is opened no further
// than its directory record (the allocation would be the fuzzer's, not news).
const uint32_t kReadLimit = 8u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x40000) return 0;
  fuzzsupport::QuietLog();
  static const bool ready = [] {
    fuzzsupport::EnterTempDir("fs");
    return mkdir("data", 0755) == 0;
  }();
  if (!ready) abort();

  std::vector<std::string> parts;
  const std::string all(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0;;) {
    size_t at = all.find(kMark, start, 4);
    parts.push_back(all.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 4;
  }
  fuzzsupport::WriteFile("data/package.cfg", parts[0].data(), parts[0].size());
  for (int k = 1; k <= kMaxPackages; ++k) {
    std::string path = "data/p" + std::to_string(k) + ".pak";
    if (k < static_cast<int>(parts.size()))
      fuzzsupport::WriteFile(path, parts[k].data(), parts[k].size());
    else
      unlink(path.c_str());
  }

  CFileSystem fs;
  std::vector<unsigned char> buf;
  for (const auto& item : fs.Index()) {
    const std::string& key = item.first;
    if (NormalizePath(key.c_str()) != key) __builtin_trap();  // keys are in index form
    if (item.second.dwUnpacked > kReadLimit) continue;
    CStream* s = OpenFile(key.c_str(), "rb");
    if (!s) continue;  // an entry whose stream does not inflate
    if (static_cast<uint32_t>(s->GetSize()) != item.second.dwUnpacked) __builtin_trap();
    buf.resize(static_cast<size_t>(s->GetSize()) + 1);
    if (!s->Read(buf.data(), static_cast<unsigned int>(s->GetSize()))) __builtin_trap();
    if (s->Read(buf.data(), 1)) __builtin_trap();  // nothing past the end
    s->Seek(0, STREAM_SEEK_SET);
    s->Close();
  }
  if (CStream* loose = OpenFile("data\\package.cfg", "rb")) loose->Close();
  return 0;
}
