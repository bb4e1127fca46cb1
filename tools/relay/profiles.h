#pragma once
// Named network profiles: sets of toxics with documented numbers, for the
// command line (--profile), the schedule and the API.
#include <string>
#include <vector>

#include "tools/relay/toxic.h"

namespace cn::tool::relay {

struct Profile {
  const char* name;
  const char* what;
  double latencyMs;   // each direction
  double jitterMs;    // each direction, uniform
  double downBytesS;  // server to client, 0: no limit
  double upBytesS;    // client to server, 0: no limit
  double lossP;       // chance that a piece waits as for a lost segment
  double lossPenaltyMs;
  double spikeEveryMs;  // lag spikes: mean gap, 0: none
  double spikeMs;
};

const std::vector<Profile>& Profiles();
// The profile of that name; null when there is none.
const Profile* FindProfile(const std::string& name);
// The names, comma separated, for error texts.
std::string ProfileNames();
// The toxics of a profile (both directions), named TYPE_STREAM.
std::vector<Toxic> ProfileToxics(const Profile& p);
// The table that --profiles prints.
std::string ProfilesTable();

}  // namespace cn::tool::relay
