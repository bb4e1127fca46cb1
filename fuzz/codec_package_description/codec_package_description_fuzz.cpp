// The protocol description loaded from a resource package, as the connection
// loads it: the fuzzed bytes are packed (by zlib, under one of several names
// that normalise to the description's path, with the size the directory
// claims off by a fuzzed amount) into the only package of data/package.cfg,
// then read by LoadDescription and by Init for both libraries. A load that
// succeeds from a true directory gives back exactly the packed bytes.
//
// Input: byte 0 picks the name and the zlib level, byte 1 the error of the
// claimed size (signed; 0 for the truth); the rest is the description.
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codec/net_msg.h"
#include "fuzz/support/fuzz_support.h"
#include "kernel.h"

namespace {
const char* const kNames[] = {"protocol\\ov_cproto.bin", "Protocol/OV_CPROTO.BIN", ".\\protocol\\ov_cproto.bin",
                              "\\protocol/ov_cproto.bin", "protocol\\other.bin"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x20000) return 0;
  fuzzsupport::QuietLog();
  static const bool ready = [] {
    fuzzsupport::EnterTempDir("desc");
    return mkdir("data", 0755) == 0 && fuzzsupport::WriteFile("data/package.cfg", "desc.pak\n", 9);
  }();
  if (!ready) abort();

  fuzzsupport::PackEntry e;
  e.name = kNames[data[0] % 5];
  e.content.assign(data + 2, data + size);
  e.unpackedDelta = static_cast<int8_t>(data[1]);
  const std::vector<uint8_t> pak = fuzzsupport::BuildPackage({e}, (data[0] >> 4) % 10);
  fuzzsupport::WriteFile("data/desc.pak", pak.data(), pak.size());

  CNetMsg codec;
  char* desc = nullptr;
  int got = 0;
  if (codec.LoadDescription("protocol/ov_cproto.bin", &desc, &got) == 0) {
    if (!desc || got <= 0) __builtin_trap();
    if (e.unpackedDelta == 0 &&
        (static_cast<size_t>(got) != e.content.size() || memcmp(desc, e.content.data(), e.content.size()) != 0))
      __builtin_trap();
    delete[] desc;
  } else if (desc) {
    __builtin_trap();  // a failed load hands nothing over
  }
  for (int lib = 1; lib <= 2; ++lib) {
    CNetMsg c;
    if (c.Init("protocol/ov_cproto.bin", data[0] & 1 ? 0 : 16, lib)) c.Release();
  }
  return 0;
}
