// Fuzzed JSON records of the example game protocol, encoded to wire bytes and
// decoded back. Byte 0 picks the library and message; the rest is the JSON
// text. A record the encoder accepts must decode, and the decoded JSON must
// encode to the same wire bytes again. Byte 1 also feeds the decoder the raw
// tail as wire bytes, as cn-protoc decode does with a file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/protoc/inspect.h"
#include "tools/protoc/protoc_cli.h"

namespace {
struct Target {
  int lib, id;
};
const Target kTargets[] = {{1, 1}, {1, 1000}, {1, 1001}, {1, 1002}, {1, 1003}, {1, 1028}, {1, 1059},
                           {2, 1}, {2, 1000}, {2, 1001}, {2, 1005}, {2, 1006}, {1, 4242}};

const std::vector<char>& Description() {
  static std::vector<char> desc = [] {
    std::vector<char> d;
    std::string error;
    if (!cn::tool::protoc::CompileSchemaFile(CN_EXAMPLE_SCHEMA, 0, &d, nullptr, &error)) abort();
    return d;
  }();
  return desc;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x8000) return 0;
  const std::vector<char>& desc = Description();
  const Target t = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
  const int version = data[1] & 0x7F ? 0 : 16;
  const std::string json(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string error, back;
  if (data[1] & 0x80) {
    const std::vector<char> raw(json.begin(), json.end());
    cn::tool::protoc::DecodeToJson(desc, t.lib, t.id, version, raw, &back, &error);
    return 0;
  }
  std::vector<char> wire;
  if (!cn::tool::protoc::EncodeJson(desc, t.lib, t.id, version, json, &wire, &error)) return 0;
  if (!cn::tool::protoc::DecodeToJson(desc, t.lib, t.id, version, wire, &back, &error)) __builtin_trap();
  std::vector<char> again;
  if (!cn::tool::protoc::EncodeJson(desc, t.lib, t.id, version, back, &again, &error)) __builtin_trap();
  if (again != wire) __builtin_trap();
  return 0;
}
