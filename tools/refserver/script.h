#pragma once
// The reply script: what the server sends after the game key message and how
// it answers each message id. One rule a line; '#' starts a comment.
//
//   on connect send <id> <record> [times N] [seq OFFSET]
//   on <id>|any echo [as <id>]
//   on <id>|any reply <id> <record> [times N] [seq OFFSET]
//   on <id>|any drop
//   on <id>|any close
//
// <record> is a host record in hex ("0100ff..."), "-" for the empty record,
// "zeros:N" for N zero bytes, or a JSON object ({"dwSeq": 1, ...}, spaces
// allowed) that the description's library 1 turns into the record; it is
// encoded by the description and encrypted as the client expects. "body:<hex>" gives body bytes that are sent exactly
// as written (neither encoded nor encrypted). "times N" sends it N times;
// "seq OFFSET" writes the number of the copy (0, 1, ...) as a little-endian
// 32-bit value at that record offset. The rules of an id run in order; the
// "any" rules serve ids without rules of their own. With no script at all,
// every message is echoed. Pings are always answered by the server itself.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cn::tool::refserver {

struct Action {
  enum Kind { kSend, kEcho, kDrop, kClose };
  Kind kind = kSend;
  int16_t id = 0;        // id sent (kSend); for kEcho, 0 keeps the received id
  bool rawBody = false;  // bytes are the body as written
  std::vector<uint8_t> bytes;
  uint32_t times = 1;
  int seqOffset = -1;  // -1: no sequence number
};

struct Script {
  std::vector<Action> onConnect;
  std::map<int16_t, std::vector<Action>> onId;
  std::vector<Action> onAny;

  // The rules that answer a message of this id.
  const std::vector<Action>& RulesFor(int16_t id) const;
};

// The script that echoes every message.
Script EchoScript();

// Turns JSON object text into the host record of message id. False with a
// reason.
using JsonToRecord =
    std::function<bool(int16_t id, const std::string& json, std::vector<uint8_t>* record, std::string* why)>;

// Parses script text; JSON records go through json (empty: a JSON record is
// an error, there is no description to build it by). False with
// "line N: reason" in *err on a bad line.
bool ParseScript(const std::string& text, Script* out, std::string* err, const JsonToRecord& json = nullptr);

}  // namespace cn::tool::refserver
