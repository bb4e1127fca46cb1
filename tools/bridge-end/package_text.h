#pragma once
// Packages as text for the bridge's other end: "ID:HEX" to send (a message id
// and the body as hex digits, e.g. "1028:00112233"), and one line per package
// received.
#include <cstdint>
#include <string>
#include <vector>

#include "cn/package.h"

namespace cn::tool::bridge_end {

struct PackageText {
  int id = 0;
  std::vector<uint8_t> body;
};

// Parses "ID:HEX" (id -32768..65535, an even number of hex digits, spaces
// allowed between byte pairs). False with a one-line reason in *error.
bool ParsePackage(const std::string& text, PackageText* out, std::string* error);

// "recv id=1028 len=24 headlen=16 checksum=0x0414 reserved=0000000000000000
// body=0011..." for a package read in place (at most maxBody body bytes are
// shown, the length says how many there were).
std::string FormatPackage(const tagCSPkgHead& head, const uint8_t* body, int maxBody);

}  // namespace cn::tool::bridge_end
