// The reference server's reader of the game client's stream: the input,
// appended in pieces whose sizes it chooses, split into packages with their
// heads checked, each head read and its checksum computed as a session does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/refserver/server_framing.h"

using namespace cn::tool::refserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A small limit now and then, so that refused bodies are reached quickly.
  Splitter split((data[0] & 1) ? 64 : kClientMaxBody);
  size_t at = 1;
  WireHead head;
  std::vector<uint8_t> body;
  while (at < size) {
    const size_t piece = 1 + data[at] % 48;
    ++at;
    const size_t n = piece < size - at ? piece : size - at;
    split.Append(data + at, n);
    at += n;
    for (;;) {
      const Splitter::Result r = split.Next(&head, &body);
      if (r != Splitter::kPackage) {
        if (r != Splitter::kNeedMore) return 0;  // the stream cannot go on
        break;
      }
      ClientChecksum(head);
      uint8_t wire[16];
      WriteHead(head, wire);
      ParseHead(wire);
    }
  }
  return 0;
}
