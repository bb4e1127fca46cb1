/*
 * Parses the schedule's JSON into phases and rejects the whole text at the first mistake, with a
 * reason that names the phase. ParseSchedule handles the outer object and calls ParsePhase for
 * each entry; profiles, switches and single toxics all end up in one list of toxics per phase. The
 * outputs are written only on success.
 */
#include "tools/relay/schedule.h"

#include "tools/relay/profiles.h"

namespace cn::tool::relay {

namespace {

// The phase number in messages counts from 1. The fields are visited in the sorted order in which
// nlohmann::json keeps its keys, not as written: {"stall": true, "profile": "3g"} as the first
// phase is labelled "phase 1 (3g, stall)".
bool ParsePhase(const nlohmann::json& j, size_t index, bool last, Phase* out, std::string* err) {
  const std::string where = "phase " + std::to_string(index + 1);
  if (!j.is_object()) {
    *err = where + ": an object is needed";
    return false;
  }
  Phase p;
  std::string names;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    if (key == "seconds") {
      // Zero is refused too, so a repeating schedule cannot spin through phases that take no time.
      if (!v.is_number() || v.get<double>() <= 0 || v.get<double>() > 86400) {
        *err = where + ": seconds: a number above 0 (at most 86400) is needed";
        return false;
      }
      p.seconds = v.get<double>();
    } else if (key == "profile") {
      const Profile* prof = v.is_string() ? FindProfile(v.get<std::string>()) : nullptr;
      if (!prof) {
        *err = where + ": profile: unknown profile " + v.dump() + " (known: " + ProfileNames() + ")";
        return false;
      }
      for (Toxic& t : ProfileToxics(*prof)) p.toxics.push_back(t);
      names += std::string(names.empty() ? "" : ", ") + prof->name;
    } else if (key == "toxics") {
      if (!v.is_array()) {
        *err = where + ": toxics: an array is needed";
        return false;
      }
      for (size_t i = 0; i < v.size(); ++i) {
        Toxic t;
        std::string why;
        if (!ParseToxic(v[i], &t, &why)) {
          *err = where + ": toxics[" + std::to_string(i) + "]: " + why;
          return false;
        }
        p.toxics.push_back(t);
        names += std::string(names.empty() ? "" : ", ") + t.name;
      }
    } else if (key == "stall" || key == "reset" || key == "refuse") {
      if (!v.is_boolean()) {
        *err = where + ": " + key + ": true or false is needed";
        return false;
      }
      // A switch set to false is the same as one left out and does not show in the label.
      if (!v.get<bool>()) continue;
      names += std::string(names.empty() ? "" : ", ") + key;
      if (key == "reset") p.reset = true;
      if (key == "stall")
        for (int s : {kUpstream, kDownstream}) p.toxics.push_back(MakeToxic(ToxicType::kStall, s, {}));
      // One toxic is enough here, as the relay's refusal check does not look at the stream; a
      // stall needs one for each direction.
      if (key == "refuse") p.toxics.push_back(MakeToxic(ToxicType::kRefuse, kDownstream, {}));
    } else {
      *err = where + ": unknown field \"" + key + "\"";
      return false;
    }
  }
  // Seconds still negative here were not given. Only the last phase may run without an end, as
  // nothing after it would be reached.
  if (p.seconds < 0 && !last) {
    *err = where + ": seconds: needed on every phase but the last";
    return false;
  }
  // Two toxics of one name in a phase would hide each other.
  for (size_t a = 0; a < p.toxics.size(); ++a)
    for (size_t b = a + 1; b < p.toxics.size(); ++b)
      if (p.toxics[a].name == p.toxics[b].name) {
        *err = where + ": two toxics named \"" + p.toxics[a].name + "\"";
        return false;
      }
  for (Toxic& t : p.toxics) t.origin = "schedule";
  // A phase that adds nothing is labelled clean: {"seconds": 5} in second place gives "phase 2
  // (clean)".
  p.label = where + " (" + (names.empty() ? "clean" : names) + ")";
  *out = p;
  return true;
}

}  // namespace

bool ParseSchedule(const std::string& text, Schedule* out, std::string* err) {
  // With exceptions turned off, a syntax error comes back as a discarded value instead of a throw.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *err = "not JSON";
    return false;
  }
  if (!j.is_object()) {
    *err = "an object with \"phases\" is needed";
    return false;
  }
  Schedule s;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == "repeat") {
      if (!it.value().is_boolean()) {
        *err = "repeat: true or false is needed";
        return false;
      }
      s.repeat = it.value().get<bool>();
    } else if (it.key() != "phases") {
      *err = "unknown field \"" + it.key() + "\"";
      return false;
    }
  }
  auto phases = j.find("phases");
  if (phases == j.end() || !phases->is_array() || phases->empty()) {
    *err = "phases: a list of at least one phase is needed";
    return false;
  }
  for (size_t i = 0; i < phases->size(); ++i) {
    Phase p;
    if (!ParsePhase((*phases)[i], i, i + 1 == phases->size(), &p, err)) return false;
    s.phases.push_back(p);
  }
  // A last phase without seconds is fine in a schedule that runs once, but with repeat it would
  // never end and the first phase would not come round again.
  if (s.repeat && s.phases.back().seconds < 0) {
    *err = "repeat: every phase needs seconds when the schedule repeats";
    return false;
  }
  *out = s;
  return true;
}

}  // namespace cn::tool::relay
