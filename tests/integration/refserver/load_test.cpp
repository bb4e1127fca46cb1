// The reference server under the load of a load test: thousands of game
// connections and logins open at the same time, every one of them served.
// The game connections are bare sockets (each gets its key message and the
// answer to a ping while all the others stay open); the logins are the
// module's CLoginSocket, all connected and sent before any reply is read,
// against accounts the server took in bulk (a range, a file).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cn/login.h"
#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tests/unit/tools/refserver/raw_client.h"

namespace {

const int kClients = 2000;
const int kFirstAccount = 100000;

// Polls every login until none is pending or timeoutMs has passed; the
// number of logins whose result is `want`.
int PollLogins(std::vector<std::unique_ptr<CLoginSocket>>& logins, int want, int timeoutMs) {
  const uint32_t start = cn::platform::TickCount();
  std::vector<int> result(logins.size(), LOGIN_RESULT_PENDING);
  size_t pending = logins.size();
  while (pending > 0 && cn::platform::TickCount() - start < static_cast<uint32_t>(timeoutMs)) {
    for (size_t k = 0; k < logins.size(); ++k) {
      if (result[k] != LOGIN_RESULT_PENDING) continue;
      if (!logins[k]->Update())
        result[k] = -1;
      else
        result[k] = logins[k]->GetResult();
      if (result[k] != LOGIN_RESULT_PENDING) --pending;
    }
  }
  int got = 0;
  for (int r : result) got += r == want;
  return got;
}

TEST(RefServerLoad, ThousandsOfConnectionsAndLoginsAtOnce) {
  // The test holds both ends' sockets: two per client and some to spare.
  ASSERT_GE(testsupport::RaiseOpenFileLimit(3 * kClients + 256), 2 * kClients + 64)
      << "this system does not allow enough open files for the test";
  ASSERT_TRUE(InitWinSock());
  testsupport::TempDir dir("cn-refserver-load");
  const std::string range = std::to_string(kFirstAccount) + "-" + std::to_string(kFirstAccount + kClients - 1);
  ASSERT_TRUE(testsupport::WriteFile(dir.File("range-password"), "range pass\n"));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("accounts"), "20071 first pass\n20072   with two  spaces\n"));
  testsupport::RefServerPeer server;
  ASSERT_TRUE(server.Start({"--account-port", "0", "--account-range", range, "--password-file",
                            dir.File("range-password"), "--accounts", dir.File("accounts")}))
      << server.Log();
  // The account service says it listens after the game service does.
  ASSERT_TRUE(server.WaitForLines("account service listening on ", 1, 10000)) << server.Log();
  std::vector<std::string> ready = server.Lines("account service listening on ");
  ASSERT_EQ(ready.size(), 1u) << server.Log();
  const uint16_t accountPort = static_cast<uint16_t>(std::stoi(ready[0].substr(29)));

  std::vector<std::unique_ptr<rawclient::Client>> games;
  for (int k = 0; k < kClients; ++k) {
    games.emplace_back(new rawclient::Client);
    ASSERT_TRUE(games.back()->Connect(server.port())) << "game connection " << k;
  }
  int keyed = 0, answered = 0;
  for (auto& g : games) {
    rawclient::Package pkg;
    keyed += g->ReadPackage(10000, &pkg) && pkg.id == 1028;
  }
  EXPECT_EQ(keyed, kClients) << "key messages while all connections are open";
  const rawclient::Bytes ping = {0, 0, 0, 7, 0, 0, 0, 9};
  for (auto& g : games) ASSERT_TRUE(g->Send(1, ping));
  for (auto& g : games) {
    rawclient::Package pkg;
    answered += g->ReadPackage(10000, &pkg) && pkg.id == 1 && pkg.body == ping;
  }
  EXPECT_EQ(answered, kClients) << "ping answers while all connections are open";

  // Every login connects and sends its request before any is read: the
  // service has them all open at once, and the game connections stay open.
  const struct {
    const char* name;
    int first;  // account numbers first, first + 1, ...
    int count;
    const char* password;
    int want;
  } cases[] = {
      {"the whole range, right password", kFirstAccount, kClients, "range pass", LOGIN_RESULT_ACCEPTED},
      {"part of the range, wrong password", kFirstAccount, 50, "not it", LOGIN_RESULT_FAILED},
      {"the file's first account", 20071, 1, "first pass", LOGIN_RESULT_ACCEPTED},
      {"the file's second, spaces inside its password", 20072, 1, "with two  spaces", LOGIN_RESULT_ACCEPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CLoginSocket>> logins;
    for (int k = 0; k < c.count; ++k) {
      logins.emplace_back(new CLoginSocket);
      logins.back()->Init("127.0.0.1", accountPort, nullptr);
      ASSERT_TRUE(logins.back()->Connect()) << "login " << k;
      ASSERT_TRUE(logins.back()->LoginKIV(c.first + k, reinterpret_cast<const unsigned char*>(c.password),
                                          LOGIN_PASSWORD_TEXT));
    }
    EXPECT_EQ(PollLogins(logins, c.want, 60000), c.count) << server.Log().substr(0, 4000);
  }
  games.clear();
  server.Stop();
  UnInitWinSock();
}

}  // namespace
