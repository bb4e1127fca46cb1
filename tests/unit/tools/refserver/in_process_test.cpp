// The game service run inside the test process on its own threads, as a test
// of the client can use it without a second process.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/unit/tools/refserver/raw_client.h"
#include "tools/refserver/game_service.h"

namespace {

TEST(GameServiceInProcess, ServesSeveralClientsAndStopsWhileOneIsConnected) {
  cn::tool::refserver::GameOptions opt;
  opt.sendKey = false;
  opt.trace = true;
  std::mutex m;
  std::vector<std::string> lines;
  cn::tool::refserver::GameService service(opt, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  });
  std::string err;
  ASSERT_TRUE(service.Start(&err)) << err;
  ASSERT_NE(service.Port(), 0);

  rawclient::Client a, b;
  ASSERT_TRUE(a.Connect(service.Port()));
  ASSERT_TRUE(b.Connect(service.Port()));
  for (rawclient::Client* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(1022, {1, 2, 3}));
    rawclient::Package p;
    ASSERT_TRUE(c->ReadPackage(5000, &p));
    EXPECT_EQ(p.id, 1022);
    EXPECT_EQ(p.body, (rawclient::Bytes{1, 2, 3}));
  }
  service.Stop();  // must not hang on the connected clients
  EXPECT_TRUE(a.WaitForClose(5000));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(lines, (std::vector<std::string>{"recv 1022 010203", "recv 1022 010203"}));
}

TEST(GameServiceInProcess, RefusesANonLoopbackAddress) {
  cn::tool::refserver::GameOptions opt;
  opt.bindAddr = "0.0.0.0";
  cn::tool::refserver::GameService service(opt);
  std::string err;
  EXPECT_FALSE(service.Start(&err));
  EXPECT_NE(err.find("loopback"), std::string::npos) << err;
}

}  // namespace
