#include "tools/bridge-end/package_text.h"

#include <cstdio>
#include <cstdlib>

namespace bridgeend {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParsePackage(const std::string& text, PackageText* out, std::string* error) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "package '" + text + "' is not ID:HEX";
    return false;
  }
  std::string idText = text.substr(0, colon);
  char* end = nullptr;
  long id = strtol(idText.c_str(), &end, 10);
  if (*end != '\0' || id < -32768 || id > 65535) {
    *error = "message id '" + idText + "' is not a number from -32768 to 65535";
    return false;
  }
  out->id = static_cast<int>(id);
  out->body.clear();
  int high = -1;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' && high < 0) continue;
    int d = HexDigit(c);
    if (d < 0) {
      *error = std::string("body of '") + text + "' has a character that is not a hex digit";
      return false;
    }
    if (high < 0) {
      high = d;
    } else {
      out->body.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) {
    *error = "body of '" + text + "' has an odd number of hex digits";
    return false;
  }
  return true;
}

std::string Hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

std::string FormatPackage(const tagCSPkgHead& head, const uint8_t* body, int maxBody) {
  char line[160];
  snprintf(line, sizeof line, "recv id=%d len=%u headlen=%u checksum=0x%04x reserved=",
           static_cast<int>(head.shMsgID), static_cast<unsigned>(head.wBodyLen),
           static_cast<unsigned>(head.wHeadLen), static_cast<unsigned>(head.wCheckSum));
  size_t shown = head.wBodyLen;
  if (maxBody >= 0 && shown > static_cast<size_t>(maxBody)) shown = static_cast<size_t>(maxBody);
  return std::string(line) + Hex(head.abyReserved, sizeof head.abyReserved) + " body=" +
         Hex(body, shown);
}

}  // namespace bridgeend
