// A fuzzed archive opened by cn-pack's reader: every entry name it lists is
// turned into the path it would be extracted to, which must stay inside the
// target directory (relative, no ".." component, no '\'), and every entry of
// modest size is read.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/pack/archive_reader.h"

namespace {
// True when the extraction path could name something outside the target.
bool Escapes(const std::string& path) {
  if (path.empty()) return false;  // refused: nothing is written
  if (path[0] == '/' || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return true;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/cn-fuzz-archive-" + std::to_string(getpid()) + ".pak";
  // Byte 0 chooses between the archive as given and a bare name, so that the
  // name rule is also fuzzed straight.
  if (size >= 1 && data[0] == 'N') {
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));  // as the reader gives it
    if (Escapes(cn::tool::pack::ExtractPath(name))) __builtin_trap();
    return 0;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  cn::tool::pack::ArchiveReader reader;
  std::string error;
  if (!reader.Open(path, &error)) return 0;
  std::vector<unsigned char> out;
  for (const cn::tool::pack::ListedEntry& e : reader.Entries()) {
    if (Escapes(cn::tool::pack::ExtractPath(e.name))) __builtin_trap();
    if (e.unpacked <= (4u << 20)) reader.Read(e, &out, &error);
  }
  return 0;
}
