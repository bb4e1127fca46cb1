#pragma once
// Settings of the game service and their command-line form.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/refserver/pcap.h"
#include "tools/refserver/script.h"

namespace CLI {
class App;
}

namespace cn::tool::refserver {

// Fault modes for tests of the client.
enum class Fault {
  kNone,
  kBadHead,   // send a head whose head length is 17
  kLongBody,  // send a head whose body length is 49,153
  kCloseMid,  // send part of a package, then close
  kSlowRead,  // read a few bytes at a time (TCP backpressure on the client)
  kSilent,    // read everything, answer nothing (no key message, no pings)
};

struct GameOptions {
  std::string bindAddr = "127.0.0.1";
  uint16_t port = 0;                 // 0: any free port
  std::string protoPath;             // empty: records travel unencoded
  std::vector<uint8_t> description;  // the file at protoPath
  int protoVersion = 16;             // version cut-off of both codecs
  bool sendKey = true;
  bool keyGiven = false;  // else a random key per connection
  uint8_t key[16] = {};
  size_t keyRecordSize = 24;  // host record of message 1028
  std::string scriptPath;     // empty: echo every message
  Script script = EchoScript();
  Fault fault = Fault::kNone;
  uint32_t faultAfter = 0;       // client messages received before the fault
  size_t slowBytes = 16;         // per read in slow-read mode
  uint32_t slowIntervalMs = 20;  // pause between reads in slow-read mode
  bool trace = false;            // print each received message
  // Refuse a body sealed under the key in force before the game key message
  // once that was sent (else it still opens, as a client may have sent it
  // before the key reached it).
  bool strictKeys = false;
  PcapWriter* capture = nullptr;  // every session's bytes, when set
};

// Adds the game service's options to app, each stored into *opt as it is
// parsed (numbers range-checked, the key and the fault mode checked).
void AddGameOptions(CLI::App& app, GameOptions* opt);

// After a clean parse: reads the description and the script the options
// name into *opt. False with a one-line reason.
bool LoadGameFiles(GameOptions* opt, std::string* err);

// Reads the reply script at path into opt->script; its JSON records are
// built by opt's description and version. False with a reason.
bool LoadScript(const std::string& path, GameOptions* opt, std::string* err);

// The reply script's language, for --help.
const char* ScriptHelp();

}  // namespace cn::tool::refserver
