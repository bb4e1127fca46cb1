#pragma once
// Small helpers shared by the fuzz targets: a quiet log, a private working
// directory, whole-file writes and package archives built with zlib.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "kernel.h"

namespace fuzzsupport {

// No log file: millions of runs would fill the disk with the same lines.
inline void QuietLog() {
  static bool done = SetClientLogFile(nullptr) || true;
  (void)done;
}

// Creates a fresh directory under /tmp and makes it the working directory
// for the rest of the process (the file system and the codec read paths
// relative to it). Returns its path.
inline const std::string& EnterTempDir(const char* tag) {
  static std::string dir = [tag] {
    std::string pattern = std::string("/tmp/cn-fuzz-") + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) abort();
    return std::string(buf.data());
  }();
  return dir;
}

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

struct PackEntry {
  std::string name;
  std::vector<uint8_t> content;
  int64_t unpackedDelta = 0;  // added to the size the directory claims
};

inline void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A package archive: header, zlib streams of every entry, directory.
inline std::vector<uint8_t> BuildPackage(const std::vector<PackEntry>& entries, int level = 6) {
  std::vector<uint8_t> data, dir;
  for (const PackEntry& e : entries) {
    uLongf packedLen = compressBound(static_cast<uLong>(e.content.size()));
    std::vector<uint8_t> packed(packedLen);
    if (compress2(packed.data(), &packedLen, e.content.data(), static_cast<uLong>(e.content.size()), level) != Z_OK)
      abort();
    const uint32_t offset = static_cast<uint32_t>(16 + data.size());
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<long>(packedLen));
    dir.push_back(static_cast<uint8_t>(e.name.size()));
    dir.push_back(static_cast<uint8_t>(e.name.size() >> 8));
    dir.insert(dir.end(), e.name.begin(), e.name.end());
    PutLe32(&dir, 0);
    PutLe32(&dir, offset);
    PutLe32(&dir, static_cast<uint32_t>(static_cast<int64_t>(e.content.size()) + e.unpackedDelta));
    PutLe32(&dir, static_cast<uint32_t>(packedLen));
  }
  std::vector<uint8_t> out;
  PutLe32(&out, 0);
  PutLe32(&out, static_cast<uint32_t>(entries.size()));
  PutLe32(&out, static_cast<uint32_t>(16 + data.size()));
  PutLe32(&out, 0);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), dir.begin(), dir.end());
  return out;
}

}  // namespace fuzzsupport
