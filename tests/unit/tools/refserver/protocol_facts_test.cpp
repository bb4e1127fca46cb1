// The reference server keeps its own copy of the protocol's facts, as the
// independent peer; this holds that copy equal to the one the module, the
// schema compiler and the dissector read (codec/protocol_facts.h and the
// framing's limits in cn/package.h). A change of the protocol made on one
// side only fails here.
#include <gtest/gtest.h>

#include <cstdint>

#include "cn/package.h"
#include "codec/protocol_facts.h"
#include "tools/refserver/cipher_rules.h"
#include "tools/refserver/server_framing.h"

namespace {

namespace refserver = cn::tool::refserver;

TEST(RefserverProtocolFacts, ClearIdsAreTheModulesForEveryId) {
  int clearUp = 0, clearDown = 0;
  for (int v = INT16_MIN; v <= INT16_MAX; ++v) {
    const int16_t id = static_cast<int16_t>(v);
    ASSERT_EQ(refserver::ClientEncrypts(id), cn::codec::EncryptedToServer(id)) << "id " << id;
    ASSERT_EQ(refserver::ClientDecrypts(id), cn::codec::EncryptedToClient(id)) << "id " << id;
    clearUp += !cn::codec::EncryptedToServer(id);
    clearDown += !cn::codec::EncryptedToClient(id);
  }
  // The module's table lists each id once, and each listed id is in clear at
  // least one way.
  int listed = 0, eitherWay = 0;
  for (const cn::codec::ClearId& c : cn::codec::kClearIds) {
    ++listed;
    eitherWay += !c.encryptedToServer || !c.encryptedToClient;
    EXPECT_EQ(cn::codec::FindClearId(c.id), &c) << "id " << c.id << " listed twice";
  }
  EXPECT_EQ(eitherWay, listed);
  EXPECT_GT(clearUp, 0);
  EXPECT_GT(clearDown, 0);
}

TEST(RefserverProtocolFacts, LimitsAndLibrariesAreTheModules) {
  const struct {
    const char* fact;
    long long server, module;
  } cases[] = {
      {"head length", static_cast<long long>(refserver::kHeadLen), CS_PKG_HEAD_LEN},
      {"longest body to the server", static_cast<long long>(refserver::kClientMaxBody), CS_CLT_MAX_BODY_LEN},
      {"longest body from the server", static_cast<long long>(refserver::kServerMaxBody), CS_SVR_MAX_BODY_LEN},
      {"library of what the server sends", refserver::kToClientLibrary, cn::codec::kServerLibrary},
      {"library of what the client sends", refserver::kFromClientLibrary, cn::codec::kClientLibrary},
  };
  for (const auto& c : cases) EXPECT_EQ(c.server, c.module) << c.fact;
}

}  // namespace
