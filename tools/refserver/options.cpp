/*
 * Fills a GameOptions from the command line, then from the files it names. AddGameOptions only
 * registers the options, and parsing stores their values; LoadGameFiles runs after that and reads
 * the description before the script, because JSON records in the script are encoded with it.
 */
#include "tools/refserver/options.h"

#include <algorithm>
#include <iostream>

#include "tools/common/cli.h"
#include "tools/common/hex.h"
#include "tools/refserver/json_records.h"

namespace cn::tool::refserver {

namespace {

// Writes *f only on a match, so an unknown name leaves the mode as it was.
bool ParseFault(const std::string& name, Fault* f) {
  static const struct {
    const char* name;
    Fault fault;
  } kFaults[] = {{"bad-head", Fault::kBadHead},   {"long-body", Fault::kLongBody}, {"close-mid", Fault::kCloseMid},
                 {"slow-read", Fault::kSlowRead}, {"silent", Fault::kSilent},      {"none", Fault::kNone}};
  for (const auto& k : kFaults)
    if (name == k.name) {
      *f = k.fault;
      return true;
    }
  return false;
}

}  // namespace

// For "seq OFF", each repeat writes its number, counted from 0, as four bytes at OFF: "times 3 seq
// 4" puts 0, 1 and 2 at bytes 4..7 of the three records.
const char* ScriptHelp() {
  return "A reply script has one rule a line ('#' starts a comment):\n"
         "  on connect send <id> <record> [times N] [seq OFF]\n"
         "  on <id>|any echo [as <id>]\n"
         "  on <id>|any reply <id> <record> [times N] [seq OFF]\n"
         "  on <id>|any drop | close\n"
         "<record>: a host record in hex, \"-\" (empty), zeros:N, a JSON object that\n"
         "library 1 of --proto encodes ({\"dwSeq\": 1, \"szText\": \"hi\"}, spaces allowed),\n"
         "or body:<hex> (body bytes sent as written, neither encoded nor encrypted).\n"
         "A 1028 record sent by a rule puts its key (bytes 8..23) in force after it.\n";
}

// The options and their callbacks keep pointers into *opt, so it must outlive the parsing of app.
void AddGameOptions(CLI::App& app, GameOptions* opt) {
  app.add_option("--bind", opt->bindAddr, "loopback address to listen on (default 127.0.0.1)")->type_name("ADDR");
  cn::tool::AddNumber(&app, "--port", &opt->port, "port (default 0: any free port)");
  app.add_option("--proto", opt->protoPath,
                 "protocol description: library 1 encodes what the server sends, library 2 decodes what it "
                 "receives; without it records travel unencoded")
      ->type_name("FILE");
  cn::tool::AddNumber(&app, "--proto-version", &opt->protoVersion, "version cut-off of both codecs (default 16)", 0);
  // No variable is bound to this option: the validator both checks the text and stores the key. An
  // empty return means accepted, any other text is the error shown.
  app.add_option("--key",
                 "the 16-byte game key (32 hex digits) sent in message 1028 (default: a random key per "
                 "connection)")
      ->type_name("HEX")
      ->check(CLI::Validator(
          [opt](std::string& text) -> std::string {
            std::vector<uint8_t> key;
            std::string why;
            if (!cn::tool::FromHex(text, &key, &why)) return why;
            // For example, "00ff" is valid hex but gives 2 bytes, and is refused here before
            // opt->key is touched.
            if (key.size() != 16) return "the key is 16 bytes (32 hex digits), not " + std::to_string(key.size());
            std::copy(key.begin(), key.end(), opt->key);
            opt->keyGiven = true;
            return "";
          },
          ""));
  app.add_flag_callback(
      "--no-key", [opt] { opt->sendKey = false; }, "send no game key message (the all-zero key stays)");
  // The minimum of 24 keeps bytes 8..23 inside the record; Greet copies the key there without a
  // check of its own.
  cn::tool::AddNumberInto(&app, "--key-record-size", 24, 49152, "bytes of the 1028 record, key at 8..23 (default 24)",
                          [opt](long long v) { opt->keyRecordSize = static_cast<size_t>(v); });
  app.add_option("--script", opt->scriptPath, "reply script (default: echo every message); its language is below")
      ->type_name("FILE");
  // Stored by its validator too, as the key is.
  app.add_option("--fault", "bad-head | long-body | close-mid | slow-read | silent | none")
      ->type_name("MODE")
      ->check(CLI::Validator(
          [opt](std::string& text) -> std::string {
            return ParseFault(text, &opt->fault) ? "" : "unknown fault mode '" + text + "'";
          },
          ""));
  // With 0, the bad-head, long-body and close-mid faults come in the greeting, right after the
  // connect rules.
  cn::tool::AddNumber(&app, "--fault-after", &opt->faultAfter,
                      "client messages to receive before the fault (default 0)");
  // At least 1, since a session takes a read of 0 bytes for the end of the connection; 65536 is
  // the size of its read buffer.
  cn::tool::AddNumberInto(&app, "--slow-bytes", 1, 65536, "bytes per read in slow-read mode (default 16)",
                          [opt](long long v) { opt->slowBytes = static_cast<size_t>(v); });
  cn::tool::AddNumber(&app, "--slow-interval-ms", &opt->slowIntervalMs,
                      "pause between reads in slow-read mode (default 20)", 0, 60000);
  app.add_flag("--trace", opt->trace, "print \"recv <id> <hex record>\" for every message");
  app.add_flag("--strict-keys,!--no-strict-keys", opt->strictKeys,
               "refuse a body sealed under the old key once the game key message was sent, and say so (the "
               "client sent it before it had the key; default: it still opens)");
}

bool LoadGameFiles(GameOptions* opt, std::string* err) {
  if (!opt->protoPath.empty()) {
    std::string data;
    // An empty file is refused as well. ReadInput gives no reason in that case, so the message is
    // made up here from the path.
    if (!cn::tool::ReadInput(opt->protoPath, std::cin, &data, err) || data.empty()) {
      *err = "--proto " + (data.empty() && err->empty() ? opt->protoPath + ": an empty description" : *err);
      return false;
    }
    opt->description.assign(data.begin(), data.end());
  }
  // Without a script path, opt->script keeps its default, which echoes every message.
  if (opt->scriptPath.empty() || LoadScript(opt->scriptPath, opt, err)) return true;
  *err = "--script " + *err;
  return false;
}

bool LoadScript(const std::string& path, GameOptions* opt, std::string* err) {
  std::string text, why;
  if (!cn::tool::ReadInput(path, std::cin, &text, err)) return false;
  JsonRecords records;
  // Stays unset without a description, as there is then no library to encode JSON records with.
  JsonToRecord json;
  if (!opt->description.empty()) {
    if (!records.Load(opt->description, opt->protoVersion, err)) return false;
    // Holds records by reference, so it may be called only until this function returns.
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

}  // namespace cn::tool::refserver
