// Feeds a fuzzed package archive file to the directory walk and reads every
// entry the walk accepts, as the file system would.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = "/tmp/cn-fuzz-package-" + std::to_string(getpid()) + ".pak";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  CPackage package;
  if (!package.Open(path.c_str())) return 0;
  char name[PACK_NAME_MAX + 1];
  SPackEntry e;
  std::vector<unsigned char> out;
  int walked = 0;
  for (bool more = package.FirstEntry(name, &e); more && walked < 4096; more = package.NextEntry(name, &e), ++walked) {
    std::string key = NormalizePath(name);
    // Entries up to 8 MiB are inflated, well past the package's own 1 MiB
    // read buffer; a larger claim is left at its directory record.
    if (e.dwUnpacked > (8u << 20)) continue;
    out.resize(e.dwUnpacked + 1);
    package.ReadEntry(out.data(), e.dwUnpacked, e.dwOffset, e.dwPacked);
    (void)key;
  }
  return 0;
}
