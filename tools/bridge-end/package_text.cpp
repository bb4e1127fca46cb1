#include "tools/bridge-end/package_text.h"

#include <cstdio>

#include "tools/common/hex.h"
#include "tools/common/numbers.h"

namespace cn::tool::bridge_end {

bool ParsePackage(const std::string& text, PackageText* out, std::string* error) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "package '" + text + "' is not ID:HEX";
    return false;
  }
  std::string idText = text.substr(0, colon);
  long long id = 0;
  if (!cn::tool::DecimalProblem(idText, -32768, 65535, &id).empty()) {
    *error = "message id '" + idText + "' is not a number from -32768 to 65535";
    return false;
  }
  // Set before the body is decoded, so a bad body still leaves the new id in *out; use *out only
  // when the result is true.
  out->id = static_cast<int>(id);
  // Spaces may stand between byte pairs, never inside one.
  std::string why;
  if (!cn::tool::FromHex(std::string_view(text).substr(colon + 1), &out->body, &why)) {
    *error = "body of '" + text + "': " + why;
    return false;
  }
  return true;
}

std::string FormatPackage(const tagCSPkgHead& head, const uint8_t* body, int maxBody) {
  char line[160];
  snprintf(line, sizeof line, "recv id=%d len=%u headlen=%u checksum=0x%04x reserved=", static_cast<int>(head.shMsgID),
           static_cast<unsigned>(head.wBodyLen), static_cast<unsigned>(head.wHeadLen),
           static_cast<unsigned>(head.wCheckSum));
  size_t shown = head.wBodyLen;
  if (maxBody >= 0 && shown > static_cast<size_t>(maxBody)) shown = static_cast<size_t>(maxBody);
  return std::string(line) + cn::tool::ToHex(head.abyReserved, sizeof head.abyReserved) +
         " body=" + cn::tool::ToHex(body, shown);
}

}  // namespace cn::tool::bridge_end
