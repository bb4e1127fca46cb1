// Unpack of fuzzed bodies against a rich fixed description, then Pack of the
// record it produced: neither may read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/netmsg.h"
#include "fuzz/codec_unpack/rich_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CNetMsg* codec = [] {
    CNetMsg* c = new CNetMsg;
    const std::vector<char> d = RichDescription();
    if (!c->InitFromMemory(d.data(), static_cast<int>(d.size()), 16, 1)) __builtin_trap();
    return c;
  }();
  if (size > 0x10000) return 0;
  // Exactly sized buffers, so any stray access lands outside an allocation.
  std::vector<char> body(data, data + size);
  std::vector<char> host(size % 2 ? 240 : 0xC000);
  int n = static_cast<int>(host.size());
  if (codec->Unpack(7, body.data(), static_cast<int>(body.size()), host.data(), n)) {
    std::vector<char> out(0x4000);
    int m = static_cast<int>(out.size());
    codec->Pack(7, host.data(), n, out.data(), m);
  }
  return 0;
}
