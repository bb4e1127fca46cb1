// Unpack of fuzzed bodies against a rich fixed description, then Pack of the
// record it produced: neither may read or write outside its buffers, the
// planned decoder and encoder must agree with the plain walks, and a refusal
// is explained from inside the buffers too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cn/package.h"
#include "codec/net_msg.h"
#include "codec/reference/plain_walk.h"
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
  std::vector<char> host(size % 2 ? 240 : CS_SVR_MAX_BODY_LEN, '\x5a'), walked(host);
  int n = static_cast<int>(host.size());
  const bool decoded = codec->Unpack(7, body.data(), static_cast<int>(body.size()), host.data(), n);
  int w = 0;
  const bool walkDecoded = cn::codec::UnpackRecord(codec->FindMessage(7), walked.data(),
                                                   static_cast<int>(walked.size()), body.data(),
                                                   static_cast<int>(body.size()), codec->GetVersion(), &w) == 0;
  // On success the whole buffer must match, the bytes no field wrote included.
  if (decoded != walkDecoded || (decoded && (n != w || host != walked))) __builtin_trap();
  // A refusal explained: the explaining walk stays inside its buffers and
  // finds the failure the decoder met.
  if (!decoded) {
    std::vector<char> scratch(host.size());
    char why[320] = {};  // zeroed: the check below reads its last byte
    codec->ExplainUnpack(7, body.data(), static_cast<int>(body.size()), scratch.data(),
                         static_cast<int>(scratch.size()), why, sizeof why);
    if (std::strstr(why, "passes by the field walk") || why[sizeof why - 1] != 0) __builtin_trap();
  }
  if (decoded) {
    std::vector<char> out(CS_CLT_MAX_BODY_LEN);
    int m = static_cast<int>(out.size());
    const bool ok = codec->Pack(7, host.data(), n, out.data(), m);
    std::vector<char> ref(out.size());
    int r = 0;
    const bool refOk = cn::codec::PackRecord(codec->FindMessage(7), ref.data(), static_cast<int>(ref.size()),
                                             host.data(), n, codec->GetVersion(), &r) == 0;
    if (ok != refOk || (ok && (m != r || std::memcmp(out.data(), ref.data(), static_cast<size_t>(m)) != 0)))
      __builtin_trap();
    if (!ok) {
      char why[320] = {};
      codec->ExplainPack(7, host.data(), n, ref.data(), static_cast<int>(ref.size()), why, sizeof why);
      if (std::strstr(why, "passes by the field walk")) __builtin_trap();
    }
  }
  return 0;
}
