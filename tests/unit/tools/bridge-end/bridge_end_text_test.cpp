// cn-bridge-end's package text: "ID:HEX" read from the command line or
// standard input, and the line printed for a package received.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tools/bridge-end/bridge_end_cli.h"
#include "tools/bridge-end/end_options.h"
#include "tools/bridge-end/package_text.h"

namespace {

TEST(PackageText, WellFormedPackagesAreRead) {
  struct Case {
    const char* text;
    int id;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"7:", 7, {}},
      {"1028:00ff", 1028, {0x00, 0xFF}},
      {"12:0a 0B  Cc", 12, {0x0A, 0x0B, 0xCC}},
      {"-32768:01", -32768, {0x01}},
      {"65535:", 65535, {}},
  };
  for (const Case& c : cases) {
    cn::tool::bridge_end::PackageText p;
    std::string error;
    ASSERT_TRUE(cn::tool::bridge_end::ParsePackage(c.text, &p, &error)) << c.text << ": " << error;
    EXPECT_EQ(p.id, c.id) << c.text;
    EXPECT_EQ(p.body, c.body) << c.text;
  }
}

TEST(PackageText, MalformedPackagesAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the one-line reason
  };
  const Case cases[] = {
      {"1028", "not ID:HEX"},           {":00", "not ID:HEX"},
      {"x1:00", "is not a number"},     {"65536:00", "is not a number"},
      {"-32769:00", "is not a number"}, {"5:abc", "odd number of hex digits"},
      {"5:0g", "not a hex digit"},      {"5:0 1", "not a hex digit"},  // a space inside a byte pair
  };
  for (const Case& c : cases) {
    cn::tool::bridge_end::PackageText p;
    std::string error;
    EXPECT_FALSE(cn::tool::bridge_end::ParsePackage(c.text, &p, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.text;
  }
}

TEST(PackageText, ReceivedLineShowsTheHeadAndAtMostTheSlotsBody) {
  tagCSPkgHead head;
  memset(&head, 0, sizeof head);
  head.wHeadLen = 16;
  head.wBodyLen = 3;
  head.shMsgID = -2;
  head.abyReserved[7] = 0x5A;
  head.wCheckSum = 0xBEEF;
  const uint8_t body[] = {0x01, 0xAB, 0xFF, 0x77};
  EXPECT_EQ(cn::tool::bridge_end::FormatPackage(head, body, 16384),
            "recv id=-2 len=3 headlen=16 checksum=0xbeef reserved=000000000000005a body=01abff");
  // A length beyond what the slot carries is shown as it is, the body only
  // as far as the slot goes.
  head.wBodyLen = 9;
  EXPECT_EQ(cn::tool::bridge_end::FormatPackage(head, body, 2),
            "recv id=-2 len=9 headlen=16 checksum=0xbeef reserved=000000000000005a body=01ab");
}

TEST(EndOptions, OptionsAndPackagesAreReadAndBadOnesRefused) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    const char* reason;  // part of the reason when refused
  };
  const Case cases[] = {
      {{"--prefix", "p_", "--count", "3", "--duration", "10", "5:01", "6:"}, true, ""},
      {{"--game-end", "--stdin", "--echo", "--quiet"}, true, ""},
      {{"--count"}, false, "--count: 1 required"},
      {{"--count", "-1"}, false, "--count: -1 is out of range (0 to 2147483647)"},
      {{"--duration", "12ms"}, false, "--duration: '12ms' is not a decimal number"},
      {{"--frobnicate"}, false, "not expected: --frobnicate"},
      {{"--echo", "--no-recv"}, false, "--echo needs the packages read"},
      {{"--prefix", std::string(64, 'p')}, false, "longer than 63"},
      {{"5:0"}, false, "odd number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> all = {"cn-bridge-end"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    cn::tool::bridge_end::Options o;
    std::string error;
    bool ok = cn::tool::bridge_end::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o, &error);
    EXPECT_EQ(ok, c.ok) << c.args[0] << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      // The command itself: exit 2, the one-line reason on standard error
      // and nothing on standard output.
      std::istringstream in;
      std::ostringstream out, err;
      EXPECT_EQ(cn::tool::bridge_end::RunBridgeEnd(c.args, {in, out, err}), cn::tool::kExitUsage) << c.args[0];
      EXPECT_EQ(out.str(), "") << c.args[0];
      EXPECT_EQ(err.str().rfind("cn-bridge-end: ", 0), 0u) << err.str();
      EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
      EXPECT_NE(err.str().find(" (see cn-bridge-end --help)\n"), std::string::npos) << err.str();
    }
  }
  // What the first case set.
  std::vector<std::string> all = {"cn-bridge-end", "--prefix", "p_", "--count", "3", "5:01", "6:"};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  cn::tool::bridge_end::Options o;
  std::string error;
  ASSERT_TRUE(cn::tool::bridge_end::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o, &error));
  EXPECT_EQ(o.prefix, "p_");
  EXPECT_EQ(o.count, 3);
  ASSERT_EQ(o.packages.size(), 2u);
  EXPECT_EQ(o.packages[0].id, 5);
  EXPECT_EQ(o.packages[0].body, std::vector<uint8_t>{1});
  EXPECT_EQ(o.packages[1].id, 6);
  EXPECT_TRUE(o.packages[1].body.empty());
}

TEST(EndOptions, HelpNamesEveryOptionAndGivesAnExample) {
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(cn::tool::bridge_end::RunBridgeEnd({"--help"}, {in, out, err}), cn::tool::kExitOk);
  EXPECT_EQ(err.str(), "");
  const std::string usage = out.str();
  for (const char* option :
       {"--prefix", "--game-end", "--stdin", "--no-recv", "--echo", "--quiet", "--count", "--duration", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_NE(usage.find("example:\n  cn-bridge-end "), std::string::npos);
}

}  // namespace
