// Init with a fuzzed description, then Pack and Unpack of every message id it
// serves with host and body bytes taken from the tail of the input. The
// planned encoder and decoder must agree with the plain walks over the same
// records.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/net_msg.h"
#include "codec/reference/plain_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0x20000) return 0;
  // The first 2 bytes split the input: description, then payload bytes.
  const size_t split = 4 + (static_cast<size_t>(data[0] | (data[1] << 8)) % (size - 3));
  const size_t descLen = split > size ? size - 4 : split - 4;
  std::vector<char> desc(data + 4, data + 4 + descLen);
  std::vector<char> payload(data + 4 + descLen, data + size);
  const int lib = data[2] % 4;
  CNetMsg codec;
  if (!codec.InitFromMemory(desc.data(), static_cast<int>(desc.size()), data[3] % 20, lib)) return 0;
  const int top = codec.GetIndexSize() < 2048 ? codec.GetIndexSize() : 2048;
  std::vector<char> out(0x4000), host(0x1000);
  for (int id = 0; id <= top; ++id) {
    if (!codec.FindMessage(id) && id != top) continue;
    int n = static_cast<int>(out.size());
    const bool ok = codec.Pack(id, payload.data(), static_cast<int>(payload.size()), out.data(), n);
    if (const cn::codec::STypeDesc* pType = codec.FindMessage(id)) {
      std::vector<char> ref(out.size());
      int r = 0;
      const bool refOk = cn::codec::PackRecord(pType, ref.data(), static_cast<int>(ref.size()), payload.data(),
                                               static_cast<int>(payload.size()), codec.GetVersion(), &r) == 0;
      if (ok != refOk || (ok && (n != r || std::memcmp(out.data(), ref.data(), static_cast<size_t>(n)) != 0)))
        __builtin_trap();
    } else if (ok) {
      __builtin_trap();
    }
    std::fill(host.begin(), host.end(), '\x5a');
    std::vector<char> walked(host);
    int m = static_cast<int>(host.size());
    const bool decoded = codec.Unpack(id, payload.data(), static_cast<int>(payload.size()), host.data(), m);
    if (const cn::codec::STypeDesc* pType = codec.FindMessage(id)) {
      int w = 0;
      const bool walkDecoded = cn::codec::UnpackRecord(pType, walked.data(), static_cast<int>(walked.size()),
                                                       payload.data(), static_cast<int>(payload.size()),
                                                       codec.GetVersion(), &w) == 0;
      if (decoded != walkDecoded || (decoded && (m != w || host != walked))) __builtin_trap();
    } else if (decoded) {
      __builtin_trap();
    }
  }
  return 0;
}
