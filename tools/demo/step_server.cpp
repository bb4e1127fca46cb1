// Step 3: the reference server as a second process, with the game service
// (the compiled description, a reply script) and the account service (the
// demo's account and the record its login returns).
#include <cstdlib>
#include <fstream>

#include "tools/demo/session.h"
#include "tools/common/secret_file.h"

namespace cn::tool::demo {

namespace {

// What the server sends besides the game key, as JSON records of library 1:
// the server encodes them by the description it was given.
const char* const kScript =
    "# Written by cn-demo. The game key message goes first by itself; pings are\n"
    "# answered by the server itself.\n"
    "on connect send 1059 {\"dwSeq\":1,\"dwServerTime\":86400,\"dwRecvTime\":0}\n"
    "on 1005 reply 1002 {\"dwOwner\":20071,\"wCount\":2,\"astItems\":[{\"dwItemId\":501,\"wStack\":5,"
    "\"szLabel\":\"healing potion\"},{\"dwItemId\":502,\"wStack\":1,\"szLabel\":\"short sword\"}],"
    "\"dGold\":1250.5}\n"
    "on 1005 reply 1003 {\"byCount\":2,\"astEvents\":[{\"byKind\":1,\"stEvent\":{\"stDamage\":"
    "{\"dwTarget\":20071,\"iAmount\":12}}},{\"byKind\":9,\"stEvent\":{\"stNote\":"
    "{\"szText\":\"night falls over the harbour\"}}}],\"tWhen\":1700000000}\n"
    "on 1000 echo\n"
    "on 1001 echo\n";

uint16_t PortOf(const std::string& line, const std::string& prefix) {
  return static_cast<uint16_t>(atoi(line.c_str() + prefix.size()));
}

}  // namespace

// With --through or --through-schedule: a cn-relay before each service,
// and the game and the login reach the services through them.
bool StartRelays(Session& s) {
  uint16_t* ports[2] = {&s.gamePort, &s.accountPort};
  const char* names[2] = {"game", "account"};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> argv = {s.Tool("relay/cn-relay"),
                                     "--upstream",
                                     "127.0.0.1:" + std::to_string(*ports[i]),
                                     "--name",
                                     names[i],
                                     "--seed",
                                     "1"};
    if (!s.opt.through.empty()) argv.insert(argv.end(), {"--profile", s.opt.through});
    if (!s.opt.throughSchedule.empty()) argv.insert(argv.end(), {"--schedule", s.opt.throughSchedule});
    s.Command(argv);
    std::string error, line;
    if (!s.relays[i].Start(argv, &error)) return s.t.Fail(error);
    if (!s.relays[i].WaitForLine("listening on ", 5000, &line)) {
      std::vector<std::string> said = s.relays[i].Lines();
      return s.t.Fail("cn-relay did not start" + (said.empty() ? std::string() : ": " + said.back()));
    }
    const uint16_t port = PortOf(line, "listening on ");
    if (port == 0) return s.t.Fail("cn-relay gave no port: " + line);
    s.t.Line("pid " + std::to_string(s.relays[i].pid()) + ": cn-relay on 127.0.0.1:" + std::to_string(port) +
             " before the " + names[i] + " service" +
             (s.opt.through.empty() ? std::string() : ", profile " + s.opt.through));
    *ports[i] = port;
  }
  s.t.Line("the game and the login go through the relays from here on");
  return true;
}

bool StartServer(Session& s) {
  s.t.Step("Start the reference server: game and account service (cn-refserver, second process)");
  std::ofstream("compiled/replies.txt") << kScript;

  // The password goes to the server through a pipe on its standard input.
  std::vector<std::string> argv = {s.Tool("refserver/cn-refserver"),
                                   "--proto",
                                   "compiled/protocol/ov_cproto.bin",
                                   "--script",
                                   "compiled/replies.txt",
                                   "--trace",
                                   "--account-port",
                                   "0",
                                   "--account",
                                   std::to_string(kAccount),
                                   "--password-file",
                                   "-",
                                   "--kiv-text1",
                                   "Aria of Northwind",
                                   "--kiv-value",
                                   "1200",
                                   "--kiv-wvalue",
                                   "42",
                                   "--kiv-byvalue1",
                                   "3",
                                   "--kiv-byvalue2",
                                   "1",
                                   "--kiv-text2",
                                   "guild-7",
                                   "--kiv-opaque16",
                                   "000102030405060708090a0b0c0d0e0f",
                                   "--kiv-opaque12",
                                   "a0a1a2a3a4a5a6a7a8a9aaab"};
  if (!s.opt.pcapPath.empty()) argv.insert(argv.end(), {"--pcap", s.opt.pcapPath});
  s.Command(argv);
  std::string error;
  std::string input = s.opt.password + "\n";
  const bool started = s.server.Start(argv, &error, input);
  cn::tool::WipeString(&input);
  if (!started) return s.t.Fail(error);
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
  s.t.Line("events (1003), written as JSON; chat (1000) and move (1001) come back as echoes");
  s.t.Line("the account's password reached it through a pipe on its standard input");
  return s.opt.through.empty() && s.opt.throughSchedule.empty() ? true : StartRelays(s);
}

}  // namespace cn::tool::demo
