/*
 * Holds the table of named profiles and derives from it the toxics, the list of names for error
 * texts and the printed table. All of them read the one list in Profiles(), so a new row there
 * reaches every use.
 */
#include "tools/relay/profiles.h"

#include <cstdio>

namespace cn::tool::relay {

// The rows are filled by position, in the order of Profile's fields: latency, jitter, down, up,
// loss chance, penalty, spike gap, spike length. Down comes before up. The list is built once, on
// first use, and never changes, so pointers into it stay valid.
const std::vector<Profile>& Profiles() {
  // Latency is one way: a round trip gains twice the figure. Bandwidths in
  // bytes a second.
  static const std::vector<Profile> profiles = {
      {"clean", "no fault at all", 0, 0, 0, 0, 0, 0, 0, 0},
      {"broadband", "cable or fibre: 100 Mbit/s down, 20 Mbit/s up", 10, 2, 12500000, 2500000, 0, 0, 0, 0},
      {"wifi", "home Wi-Fi a room away: 50 Mbit/s, some jitter, rare retransmissions", 15, 8, 6250000, 6250000, 0.005,
       50, 0, 0},
      {"4g", "LTE: 20 Mbit/s down, 10 Mbit/s up", 35, 10, 2500000, 1250000, 0, 0, 0, 0},
      {"3g", "UMTS/HSPA: 2 Mbit/s down, 768 kbit/s up", 100, 30, 250000, 96000, 0, 0, 0, 0},
      {"lossy-mobile", "a weak mobile link: 3% of pieces wait a retransmission time-out", 120, 60, 125000, 50000, 0.03,
       300, 0, 0},
      {"lag-spike", "a good line with a 1.5 s spike about every 5 s", 30, 5, 0, 0, 0, 0, 5000, 1500},
      {"2g", "EDGE: 200 kbit/s down, 100 kbit/s up", 300, 100, 25000, 12500, 0.01, 500, 0, 0},
  };
  return profiles;
}

// The match is exact, including case.
const Profile* FindProfile(const std::string& name) {
  for (const Profile& p : Profiles())
    if (name == p.name) return &p;
  return nullptr;
}

std::string ProfileNames() {
  std::string out;
  for (const Profile& p : Profiles()) out += (out.empty() ? "" : ", ") + std::string(p.name);
  return out;
}

// A figure of 0 yields no toxic, so "clean" gives an empty list. "3g" gives four: for each
// direction a latency toxic of 100 ms with 30 ms jitter, and a bandwidth toxic with rate 96
// upstream (96000 / 1000) and 250 downstream.
std::vector<Toxic> ProfileToxics(const Profile& p) {
  std::vector<Toxic> out;
  for (int stream : {kUpstream, kDownstream}) {
    // Jitter alone is enough to need the latency toxic, which carries both figures.
    if (p.latencyMs > 0 || p.jitterMs > 0)
      out.push_back(MakeToxic(ToxicType::kLatency, stream, {{"latency", p.latencyMs}, {"jitter", p.jitterMs}}));
    double rate = stream == kUpstream ? p.upBytesS : p.downBytesS;
    if (rate > 0) out.push_back(MakeToxic(ToxicType::kBandwidth, stream, {{"rate", rate / 1000}}));
    if (p.lossP > 0)
      out.push_back(MakeToxic(ToxicType::kLoss, stream, {{"probability", p.lossP}, {"penalty", p.lossPenaltyMs}}));
    if (p.spikeEveryMs > 0)
      out.push_back(MakeToxic(ToxicType::kLagSpike, stream, {{"interval", p.spikeEveryMs}, {"duration", p.spikeMs}}));
  }
  for (Toxic& t : out) t.origin = "profile";
  return out;
}

std::string ProfilesTable() {
  std::string out =
      "profile       latency  jitter   down B/s    up B/s   loss  penalty  spike every/for\n"
      "              ms each  ms each                        chance  ms       ms\n";
  char line[256];
  for (const Profile& p : Profiles()) {
    // The column widths match the two heading lines above and have to change together with them. A
    // row beyond 255 characters would be cut and lose its newline.
    std::snprintf(line, sizeof line, "%-13s %7.0f %7.0f %10.0f %9.0f %6.3f %8.0f  %5.0f/%-5.0f %s\n", p.name,
                  p.latencyMs, p.jitterMs, p.downBytesS, p.upBytesS, p.lossP, p.lossPenaltyMs, p.spikeEveryMs,
                  p.spikeMs, p.what);
    out += line;
  }
  out += "jitter is uniform: each piece waits latency - jitter to latency + jitter ms; 0 B/s: no limit\n";
  return out;
}

}  // namespace cn::tool::relay
