#include "tools/refserver/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/refserver/json_records.h"

namespace refserver {

namespace {

bool ReadWholeFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool Number(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool ParseFault(const std::string& name, Fault* f) {
  static const struct {
    const char* name;
    Fault fault;
  } kFaults[] = {{"bad-head", Fault::kBadHead},   {"long-body", Fault::kLongBody},
                 {"close-mid", Fault::kCloseMid}, {"slow-read", Fault::kSlowRead},
                 {"silent", Fault::kSilent},      {"none", Fault::kNone}};
  for (const auto& k : kFaults)
    if (name == k.name) {
      *f = k.fault;
      return true;
    }
  return false;
}

}  // namespace

bool LoadScript(const std::string& path, GameOptions* opt, std::string* err) {
  std::string text, why;
  if (!ReadWholeFile(path, &text)) {
    *err = "cannot read the script " + path;
    return false;
  }
  JsonRecords records;
  JsonToRecord json;
  if (!opt->description.empty()) {
    if (!records.Load(opt->description, opt->protoVersion, err)) return false;
    json = [&records](int16_t id, const std::string& j, std::vector<uint8_t>* record, std::string* reason) {
      return records.Record(id, j, record, reason);
    };
  }
  if (!ParseScript(text, &opt->script, &why, json)) {
    *err = path + ": " + why;
    return false;
  }
  return true;
}

std::string HelpText() {
  return "usage: cn-refserver [options]\n"
         "A game server for tests and demos: frames, checks and answers the client's\n"
         "packages on a loopback port and prints \"listening on PORT\" when ready.\n"
         "\n"
         "  --bind ADDR          loopback address to listen on (default 127.0.0.1)\n"
         "  --port N             port (default 0: any free port)\n"
         "  --proto FILE         protocol description: library 1 encodes what the server\n"
         "                       sends, library 2 decodes what it receives; without it\n"
         "                       records travel unencoded\n"
         "  --proto-version N    version cut-off of both codecs (default 16)\n"
         "  --key HEX            the 16-byte game key (32 hex digits) sent in message 1028\n"
         "                       (default: a random key per connection)\n"
         "  --no-key             send no game key message (the all-zero key stays)\n"
         "  --key-record-size N  bytes of the 1028 record, key at 8..23 (default 24)\n"
         "  --script FILE        reply script (default: echo every message); lines:\n"
         "                         on connect send <id> <record> [times N] [seq OFF]\n"
         "                         on <id>|any echo [as <id>]\n"
         "                         on <id>|any reply <id> <record> [times N] [seq OFF]\n"
         "                         on <id>|any drop | close\n"
         "                       <record>: hex, \"-\" (empty), zeros:N, a JSON object\n"
         "                       encoded by library 1 of --proto ({\"dwSeq\": 1}), or\n"
         "                       body:<hex>\n"
         "                       (body bytes sent as written, neither encoded nor\n"
         "                       encrypted)\n"
         "  --fault MODE         bad-head | long-body | close-mid | slow-read | silent\n"
         "  --fault-after N      client messages to receive before the fault (default 0)\n"
         "  --slow-bytes N       bytes per read in slow-read mode (default 16)\n"
         "  --slow-interval-ms N pause between reads in slow-read mode (default 20)\n"
         "  --trace              print \"recv <id> <hex record>\" for every message\n"
         "  --help               this text\n"
         "\n"
         "example:\n"
         "  cn-refserver --proto protocol/ov_cproto.bin --key 000102030405060708090a0b0c0d0e0f \\\n"
         "      --script replies.txt --trace\n";
}

ParseResult ParseOptions(int argc, char** argv, GameOptions* opt, std::string* err) {
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Options with a value take the next argument.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *err = name + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    unsigned long n = 0;
    if (name == "--help" || name == "-h") {
      return ParseResult::kHelp;
    } else if (name == "--bind") {
      if (!value(&opt->bindAddr)) return ParseResult::kError;
    } else if (name == "--port") {
      if (!value(&v)) return ParseResult::kError;
      if (!Number(v, 65535, &n)) {
        *err = "bad port: " + v;
        return ParseResult::kError;
      }
      opt->port = static_cast<uint16_t>(n);
    } else if (name == "--proto") {
      if (!value(&opt->protoPath)) return ParseResult::kError;
      std::string data;
      if (!ReadWholeFile(opt->protoPath, &data) || data.empty()) {
        *err = "cannot read the description " + opt->protoPath;
        return ParseResult::kError;
      }
      opt->description.assign(data.begin(), data.end());
    } else if (name == "--proto-version") {
      if (!value(&v)) return ParseResult::kError;
      if (!Number(v, 0x7FFFFFFF, &n)) {
        *err = "bad version: " + v;
        return ParseResult::kError;
      }
      opt->protoVersion = static_cast<int>(n);
    } else if (name == "--key") {
      if (!value(&v)) return ParseResult::kError;
      std::vector<uint8_t> key;
      if (!ParseHex(v, &key) || key.size() != 16) {
        *err = "the key must be 32 hex digits";
        return ParseResult::kError;
      }
      std::copy(key.begin(), key.end(), opt->key);
      opt->keyGiven = true;
    } else if (name == "--no-key") {
      opt->sendKey = false;
    } else if (name == "--key-record-size") {
      if (!value(&v)) return ParseResult::kError;
      if (!Number(v, 49152, &n) || n < 24) {
        *err = "the key record needs 24 to 49152 bytes: " + v;
        return ParseResult::kError;
      }
      opt->keyRecordSize = n;
    } else if (name == "--script") {
      if (!value(&v)) return ParseResult::kError;
      scriptPath = v;
    } else if (name == "--fault") {
      if (!value(&v)) return ParseResult::kError;
      if (!ParseFault(v, &opt->fault)) {
        *err = "unknown fault mode: " + v;
        return ParseResult::kError;
      }
    } else if (name == "--fault-after") {
      if (!value(&v)) return ParseResult::kError;
      if (!Number(v, 0xFFFFFFFFul, &n)) {
        *err = "bad count: " + v;
        return ParseResult::kError;
      }
      opt->faultAfter = static_cast<uint32_t>(n);
    } else if (name == "--slow-bytes") {
      if (!value(&v)) return ParseResult::kError;
      if (!Number(v, 65536, &n) || n == 0) {
        *err = "slow reads need 1 to 65536 bytes: " + v;
        return ParseResult::kError;
      }
      opt->slowBytes = n;
    } else if (name == "--slow-interval-ms") {
      if (!value(&v)) return ParseResult::kError;
      if (!Number(v, 60000, &n)) {
        *err = "bad interval: " + v;
        return ParseResult::kError;
      }
      opt->slowIntervalMs = static_cast<uint32_t>(n);
    } else if (name == "--trace") {
      opt->trace = true;
    } else {
      *err = "unknown option: " + name + " (see --help)";
      return ParseResult::kError;
    }
  }
  // The script last: its JSON records need the description and version.
  if (!scriptPath.empty() && !LoadScript(scriptPath, opt, err)) return ParseResult::kError;
  return ParseResult::kRun;
}

}  // namespace refserver
