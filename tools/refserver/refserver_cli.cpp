#include "tools/refserver/refserver_cli.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tools/common/module_log.h"
#include "tools/refserver/account_options.h"
#include "tools/refserver/game_service.h"
#include "tools/refserver/options.h"

namespace cn::tool::refserver {

namespace {

const char kExample[] =
    "  cn-refserver --proto protocol/ov_cproto.bin --key 000102030405060708090a0b0c0d0e0f \\\n"
    "      --script replies.txt --trace\n"
    "  echo 'open sesame' | cn-refserver --account-port 0 --account 20071 --password-file -\n"
    "  cn-refserver --account-port 0 --accounts accounts.txt   # \"NUMBER PASSWORD\" lines\n"
    "  cn-refserver --proto protocol/ov_cproto.bin --pcap session.pcap\n";

// Both files and the password may come from standard input, but only one.
void OneStandardInput(const GameOptions& game, const AccountOptions& account) {
  int readers = (game.protoPath == "-") + (game.scriptPath == "-") + (account.passwordFile == "-") +
                (account.accountsFile == "-");
  if (readers > 1) throw cn::tool::UsageError("only one of --proto, --script and --password-file/--accounts can be -");
}

int Serve(GameOptions game, AccountOptions& account, const std::string& pcapPath) {
  // Each client holds a socket here (and a login a second one while it logs
  // in): the limit on open files is raised as far as the system lets a user
  // raise it, so thousands of clients at once do not run into the usual 1,024.
  cn::platform::RaiseOpenFileLimit();
  std::string err;
  // The socket library (Windows Sockets must be started before any socket).
  uint16_t granted = 0;
  if (cn::platform::SocketStartup(0x0202, &granted) != 0) throw cn::tool::JobError("the socket library does not start");
  // Destroyed after both services, so every session's last segments are in.
  PcapWriter capture;
  if (!pcapPath.empty()) {
    if (!capture.Open(pcapPath, &err)) throw cn::tool::JobError(err);
    game.capture = &capture;
    account.config.capture = &capture;
  }
  GameService gameService(game);
  if (!gameService.Start(&err)) throw cn::tool::JobError(err);
  PrintLine("listening on " + std::to_string(gameService.Port()));

  // Further services (the account service) start here, each on a port of
  // its own, and are stopped below before the game service.
  AccountService accountService;
  if (account.port >= 0) {
    if (!accountService.Start(account.config, game.bindAddr, static_cast<uint16_t>(account.port), true, &err))
      throw cn::tool::JobError("account service: " + err);
    PrintLine("account service listening on " + std::to_string(accountService.Port()));
  }
  // The service holds its own copy of the accounts.
  WipeAccounts(&account.config);

  cn::tool::WaitForEndRequest();
  accountService.Stop();
  gameService.Stop();
  cn::platform::SocketCleanup();
  return cn::tool::kExitOk;
}

}  // namespace

int RunRefServer(const std::vector<std::string>& args, cn::tool::Streams io) {
  CLI::App app{"", "cn-refserver"};
  cn::tool::ConformWithDescription(
      app, kExample,
      std::string("A game server for tests and demos: frames, checks and answers the client's\n"
                  "packages on a loopback port and prints \"listening on PORT\" when ready; with\n"
                  "--account-port it also serves logins. Exit status: 0 after SIGTERM or SIGINT,\n"
                  "1 when a service cannot start, 2 on bad options.\n\n") +
          ScriptHelp());
  GameOptions game;
  AccountOptions account;
  AddGameOptions(app, &game);
  AddAccountOptions(app, &account);
  bool verbose = false;
  app.add_flag("--verbose", verbose, "the module's log lines (codec failures and the like) on standard error");
  std::string pcapPath;
  app.add_option("--pcap", pcapPath,
                 "write every byte of both services' sessions to a pcap file (read it with the Lua dissector of "
                 "cn-protoc dissector)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& path) -> std::string {
            return path == "-" ? "the capture goes to a file: standard output carries the server's lines" : "";
          },
          ""));
  return cn::tool::Run(app, args, io, [&] {
    cn::tool::RouteModuleLog(verbose);
    OneStandardInput(game, account);
    std::string err;
    // A file named by an option that cannot be used is a usage error, like a
    // bad value.
    if (!LoadGameFiles(&game, &err) || !FinishAccountOptions(&account, &err)) throw cn::tool::UsageError(err);
    return Serve(game, account, pcapPath);
  });
}

}  // namespace cn::tool::refserver
