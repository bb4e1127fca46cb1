// Step 3: the reference server as a second process, with the game service
// (the compiled description, a reply script) and the account service (the
// demo's account and the record its login returns).
#include <cstdlib>
#include <fstream>

#include "tools/demo/session.h"

namespace demo {

namespace {

// What the server sends besides the game key, as JSON of library 1. The
// script gives them as host records, so they are turned into those first.
struct ScriptedRecord {
  const char* rule;  // "on connect send" or "on 1005 reply"
  int id;
  const char* json;
};
const ScriptedRecord kScripted[] = {
    {"on connect send", 1059, R"({"dwSeq":1,"dwServerTime":86400,"dwRecvTime":0})"},
    {"on 1005 reply", 1002,
     R"({"dwOwner":20071,"wCount":2,"astItems":[{"dwItemId":501,"wStack":5,"szLabel":"healing potion"},)"
     R"({"dwItemId":502,"wStack":1,"szLabel":"short sword"}],"dGold":1250.5})"},
    {"on 1005 reply", 1003,
     R"({"byCount":2,"astEvents":[{"byKind":1,"stEvent":{"stDamage":{"dwTarget":20071,"iAmount":12}}},)"
     R"({"byKind":9,"stEvent":{"stNote":{"szText":"night falls over the harbour"}}}],"tWhen":1700000000})"},
};

uint16_t PortOf(const std::string& line, const std::string& prefix) {
  return static_cast<uint16_t>(atoi(line.c_str() + prefix.size()));
}

}  // namespace

bool StartServer(Session& s) {
  s.t.Step("Start the reference server: game and account service (cn-refserver, second process)");
  std::string script =
      "# Written by cn-demo. The game key message goes first by itself; pings are\n"
      "# answered by the server itself.\n";
  for (const ScriptedRecord& r : kScripted) {
    std::vector<char> host;
    std::string error;
    if (!s.records.FromJson(1, r.id, r.json, &host, &error))
      return s.t.Fail("the scripted message " + std::to_string(r.id) + " does not build: " + error);
    script += std::string(r.rule) + " " + std::to_string(r.id) + " " + Hex(host.data(), host.size()) + "\n";
  }
  script += "on 1000 echo\non 1001 echo\n";
  std::ofstream("compiled/replies.txt") << script;

  std::vector<std::string> argv = {
      s.Tool("refserver/cn-refserver"), "--proto", "compiled/protocol/ov_cproto.bin",
      "--script", "compiled/replies.txt", "--trace",
      "--account-port", "0", "--account", std::to_string(kAccount) + ":" + kPassword,
      "--kiv-text1", "Aria of Northwind", "--kiv-value", "1200", "--kiv-wvalue", "42",
      "--kiv-byvalue1", "3", "--kiv-byvalue2", "1", "--kiv-text2", "guild-7",
      "--kiv-opaque16", "000102030405060708090a0b0c0d0e0f", "--kiv-opaque12", "a0a1a2a3a4a5a6a7a8a9aaab"};
  if (!s.opt.pcapPath.empty()) argv.insert(argv.end(), {"--pcap", s.opt.pcapPath});
  s.Command(argv);
  std::string error;
  if (!s.server.Start(argv, &error)) return s.t.Fail(error);
  std::string line;
  const std::string game = "listening on ", account = "account service listening on ";
  if (!s.server.WaitForLine(game, 5000, &line, &s.serverLinesSeen))
    return s.t.Fail("cn-refserver did not start its game service");
  s.gamePort = PortOf(line, game);
  if (!s.server.WaitForLine(account, 5000, &line, &s.serverLinesSeen))
    return s.t.Fail("cn-refserver did not start its account service");
  s.accountPort = PortOf(line, account);
  if (s.gamePort == 0 || s.accountPort == 0) return s.t.Fail("cn-refserver gave no port: " + line);
  s.t.Line("pid " + std::to_string(s.server.pid()) + ": game service on 127.0.0.1:" + std::to_string(s.gamePort) +
           ", account service on 127.0.0.1:" + std::to_string(s.accountPort));
  s.t.Line("its script: after the key a time stamp (1059); on login (1005) the inventory (1002) and the");
  s.t.Line("events (1003); chat (1000) and move (1001) come back as echoes");
  return true;
}

}  // namespace demo
