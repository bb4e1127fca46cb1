#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "proxy/proxy.h"

namespace cn::proxy {
namespace {

TEST(ResolveHost, TextStartingWithADigitIsReturnedUnchanged) {
  // "1nvalid.example" is no address, which shows that the first character alone decides.
  for (const char* text : {"10.0.0.5", "127.0.0.1", "1nvalid.example", "0"}) {
    EXPECT_EQ(text, ResolveHost(text)) << text;  // the same pointer: no lookup
  }
}

TEST(ResolveHost, NamesAreLookedUpAndUnknownNamesGiveNone) {
  EXPECT_EQ(nullptr, ResolveHost(nullptr));
  EXPECT_EQ(nullptr, ResolveHost("no-such-host.invalid"));
  const char* local = ResolveHost("localhost");
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(0, std::string(local).rfind("127.", 0)) << local;
}

TEST(ResolveHost, ResultsArePerThread) {
  const char* mine = ResolveHost("localhost");
  ASSERT_NE(nullptr, mine);
  std::string before = mine;
  const char* other = nullptr;
  std::thread t([&] { other = ResolveHost("localhost"); });
  t.join();
  ASSERT_NE(nullptr, other);
  // Only the addresses are compared: the text behind other may have gone with its thread.
  EXPECT_NE(static_cast<const void*>(mine), static_cast<const void*>(other));
  EXPECT_EQ(before, std::string(mine));
}

}  // namespace
}  // namespace cn::proxy
