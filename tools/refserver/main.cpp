// cn-refserver: the server side of the client's protocols on loopback, for
// the demo, the tests and anyone building on the module.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tools/refserver/account_options.h"
#include "tools/refserver/game_service.h"
#include "tools/refserver/options.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  refserver::GameOptions game;
  std::string err;
  // The account service's options are taken out first; the rest are the
  // game service's.
  refserver::AccountConfig account;
  int accountPort = -1;
  std::vector<char*> rest;
  // --pcap FILE: every byte of both services into a capture.
  std::string pcapPath;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--pcap") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "cn-refserver: --pcap needs a file\n");
        return 2;
      }
      pcapPath = argv[++i];
      continue;
    }
    args.push_back(argv[i]);
  }
  if (!refserver::ExtractAccountOptions(static_cast<int>(args.size()), args.data(), &account, &accountPort, &rest,
                                        &err)) {
    std::fprintf(stderr, "cn-refserver: %s\n", err.c_str());
    return 2;
  }
  switch (refserver::ParseOptions(static_cast<int>(rest.size()), rest.data(), &game, &err)) {
    case refserver::ParseResult::kHelp:
      std::fputs(refserver::HelpText().c_str(), stdout);
      std::fputs(refserver::AccountOptionsHelp(), stdout);
      std::fputs("capture:\n  --pcap FILE          write every byte of both services to a pcap file\n", stdout);
      return 0;
    case refserver::ParseResult::kError:
      std::fprintf(stderr, "cn-refserver: %s\n", err.c_str());
      return 2;
    case refserver::ParseResult::kRun:
      break;
  }

  refserver::PcapWriter capture;
  if (!pcapPath.empty()) {
    if (!capture.Open(pcapPath, &err)) {
      std::fprintf(stderr, "cn-refserver: %s\n", err.c_str());
      return 1;
    }
    game.capture = &capture;
    account.capture = &capture;
  }
  refserver::GameService gameService(game);
  if (!gameService.Start(&err)) {
    std::fprintf(stderr, "cn-refserver: %s\n", err.c_str());
    return 1;
  }
  refserver::PrintLine("listening on " + std::to_string(gameService.Port()));

  // Further services (the account service) start here, each on a port of
  // its own, and are stopped below before the game service.
  refserver::AccountService accountService;
  if (accountPort >= 0) {
    if (!accountService.Start(account, game.bindAddr, static_cast<uint16_t>(accountPort), true,
                              &err)) {
      std::fprintf(stderr, "cn-refserver: account service: %s\n", err.c_str());
      return 1;
    }
    refserver::PrintLine("account service listening on " + std::to_string(accountService.Port()));
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) platform::SleepMs(50);
  accountService.Stop();
  gameService.Stop();
  return 0;
}
