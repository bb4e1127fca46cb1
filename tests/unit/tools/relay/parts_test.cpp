// cn-relay's draws, toxic bodies and schedules, in-process.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/relay/draw.h"
#include "tools/relay/profiles.h"
#include "tools/relay/schedule.h"
#include "tools/relay/toxic.h"

namespace {

using namespace cn::tool::relay;

// The draws are the relay's own, so a seed gives the same numbers with
// every standard library and system: these are the first of seed 42's
// stream for connection 1, upstream, latency_upstream.
TEST(RelayDraw, ASeedGivesTheSameNumbersEverywhereAndStreamsDiffer) {
  Draw d(StreamSeed(42, 1, kUpstream, "latency_upstream"));
  Draw again(StreamSeed(42, 1, kUpstream, "latency_upstream"));
  std::set<uint64_t> firsts;
  for (int i = 0; i < 100; ++i) {
    const double u = d.Unit();
    EXPECT_EQ(u, again.Unit());
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  // Another connection, direction, toxic or seed: another stream.
  for (uint64_t seed :
       {StreamSeed(42, 1, kUpstream, "latency_upstream"), StreamSeed(42, 2, kUpstream, "latency_upstream"),
        StreamSeed(42, 1, kDownstream, "latency_upstream"), StreamSeed(42, 1, kUpstream, "latency_downstream"),
        StreamSeed(43, 1, kUpstream, "latency_upstream")})
    firsts.insert(Draw(seed).Next());
  EXPECT_EQ(firsts.size(), 5u);
  Draw between(7);
  for (int i = 0; i < 1000; ++i) {
    const int64_t v = between.Between(-3, 3);
    EXPECT_GE(v, -3);
    EXPECT_LE(v, 3);
  }
  EXPECT_EQ(Mix64(0x0123456789abcdefull), Mix64(0x0123456789abcdefull));
  EXPECT_EQ(Draw(1).Next(), 0x910a2dec89025cc1ull) << "splitmix64's first value for seed 1";
}

TEST(RelayToxic, ABodyTakesToxiproxysFieldsAndFillsTheDefaults) {
  Toxic t;
  std::string err;
  ASSERT_TRUE(ParseToxic(nlohmann::json::parse(R"({"type": "latency", "attributes": {"latency": 100}})"), &t, &err))
      << err;
  EXPECT_EQ(t.name, "latency_downstream");
  EXPECT_EQ(t.stream, kDownstream);
  EXPECT_EQ(t.toxicity, 1.0);
  EXPECT_EQ(t.Get("latency"), 100);
  EXPECT_EQ(t.Get("jitter"), 0);
  ASSERT_TRUE(ParseToxic(nlohmann::json::parse(R"({"name": "b", "type": "bandwidth", "stream": "upstream",
                                                   "toxicity": 0.5, "attributes": {"rate": 250}})"),
                         &t, &err))
      << err;
  EXPECT_EQ(t.ToJson()["attributes"]["rate"], 250.0);
  EXPECT_EQ(t.ToJson()["stream"], "upstream");
  EXPECT_FALSE(t.PackageAware());
  ASSERT_TRUE(ParseToxic(nlohmann::json::parse(R"({"type": "pkg_drop", "connection": 3})"), &t, &err)) << err;
  EXPECT_TRUE(t.PackageAware());
  EXPECT_EQ(t.connection, 3u);
  EXPECT_EQ(t.Get("id"), -1);
  EXPECT_EQ(t.Get("nth"), 1);
}

TEST(RelaySchedule, PhasesAreReadAndABadOneIsNamed) {
  Schedule s;
  std::string err;
  ASSERT_TRUE(ParseSchedule(R"({"phases": [{"seconds": 10}, {"seconds": 5, "profile": "3g"},
                                          {"seconds": 3, "stall": true}, {"reset": true}]})",
                            &s, &err))
      << err;
  ASSERT_EQ(s.phases.size(), 4u);
  EXPECT_TRUE(s.phases[0].toxics.empty());
  EXPECT_EQ(s.phases[1].toxics.size(), ProfileToxics(*FindProfile("3g")).size());
  EXPECT_EQ(s.phases[2].toxics.size(), 2u) << "a stall of each direction";
  EXPECT_TRUE(s.phases[3].reset);
  EXPECT_LT(s.phases[3].seconds, 0) << "the last phase lasts for ever";
  EXPECT_EQ(s.phases[1].label, "phase 2 (3g)");

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1]", "an object with \"phases\" is needed"},
      {R"({"phases": []})", "phases: a list of at least one phase"},
      {R"({"phases": [{"profile": "3g"}, {"seconds": 1}]})", "phase 1: seconds: needed on every phase but the last"},
      {R"({"phases": [{"seconds": 0}]})", "phase 1: seconds: a number above 0"},
      {R"({"phases": [{"seconds": 1, "profile": "5g"}]})", "phase 1: profile: unknown profile \"5g\""},
      {R"({"phases": [{"seconds": 1}, {"toxics": [{"type": "latency", "attributes": {"latency": "x"}}]}]})",
       "phase 2: toxics[0]: attributes.latency: a number is needed"},
      {R"({"phases": [{"seconds": 1, "stall": "yes"}]})", "phase 1: stall: true or false"},
      {R"({"phases": [{"seconds": 1, "pause": true}]})", "phase 1: unknown field \"pause\""},
      {R"({"phases": [{"seconds": 1, "stall": true, "toxics": [{"type": "stall"}]}]})",
       "phase 1: two toxics named \"stall_downstream\""},
      {R"({"repeat": true, "phases": [{"seconds": 1}, {"reset": true}]})", "repeat: every phase needs seconds"},
      {R"({"phases": [{"seconds": 1}], "loop": 1})", "unknown field \"loop\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Schedule bad;
    std::string why;
    EXPECT_FALSE(ParseSchedule(c.text, &bad, &why));
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }
}

TEST(RelayProfiles, TheNamedProfilesAreThereWithTheirNumbers) {
  for (const char* name : {"broadband", "wifi", "4g", "3g", "lossy-mobile", "lag-spike"}) {
    SCOPED_TRACE(name);
    const Profile* p = FindProfile(name);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(ProfileToxics(*p).empty());
    EXPECT_NE(ProfilesTable().find(std::string("\n") + name + " "), std::string::npos);
  }
  EXPECT_EQ(FindProfile("5g"), nullptr);
  EXPECT_TRUE(ProfileToxics(*FindProfile("clean")).empty());
}

}  // namespace
