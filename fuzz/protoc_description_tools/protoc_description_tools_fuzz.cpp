// cn-protoc dump, decode and encode on an arbitrary description file: the
// input is a selector (library, message, version cut-off), the length of the
// description, the description and then a message body. The body decoded to
// JSON is encoded again, as a user would hand the dump's JSON back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "tools/protoc/inspect.h"

using namespace cn::tool::protoc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::QuietLog();
  if (size < 8) return 0;
  const int lib = data[0] % 4;
  const int msg = (data[1] << 8) | data[2];
  const int version = data[3] % 20;
  size_t descLen = (static_cast<size_t>(data[4]) << 16) | (static_cast<size_t>(data[5]) << 8) | data[6];
  const bool encodeOwn = data[7] & 1;
  data += 8;
  size -= 8;
  if (descLen > size) descLen = size;
  const std::vector<char> desc(data, data + descLen);
  const std::vector<char> wire(data + descLen, data + size);
  std::string out, error;
  DumpDescription(desc, &out, &error);
  std::string json;
  if (DecodeToJson(desc, lib, msg, version, wire, &json, &error)) {
    std::vector<char> again;
    EncodeJson(desc, lib, msg, version, json, &again, &error);
  }
  if (encodeOwn) {
    // The body read as JSON text of the user's own.
    std::vector<char> bytes;
    EncodeJson(desc, lib, msg, version, std::string(wire.begin(), wire.end()), &bytes, &error);
  }
  CanCode(desc, lib, msg, version, &error);
  return 0;
}
