// Fuzzed "ID:HEX" lines for the bridge's other end, one per input line. A
// line the parser accepts gives an id in range and a body that the hex
// digits of the line give back (separators and case aside); the package line of
// the result is formatted as the tool prints it.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/bridge-end/package_text.h"

namespace {
std::string LowerHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  const std::string all(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    const std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    cn::tool::bridge_end::PackageText p;
    std::string error;
    if (cn::tool::bridge_end::ParsePackage(line, &p, &error)) {
      if (p.id < -32768 || p.id > 65535) __builtin_trap();
      std::string digits;
      for (char c : line.substr(line.find(':') + 1))
        if (isxdigit(static_cast<unsigned char>(c)))
          digits += static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (LowerHex(p.body) != digits) __builtin_trap();
      if (p.body.size() <= CS_SVR_MAX_BODY_LEN) {
        tagCSPkgHead head;
        memset(&head, 0, sizeof head);
        head.wHeadLen = CS_PKG_HEAD_LEN;
        head.wBodyLen = static_cast<uint16_t>(p.body.size());
        head.shMsgID = static_cast<int16_t>(p.id);
        cn::tool::bridge_end::FormatPackage(head, p.body.data(), 64);
      }
    } else if (error.empty()) {
      __builtin_trap();
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return 0;
}
