#pragma once
// A toxic: one fault of one direction of the relayed connections, with the
// names, fields and attribute units of toxiproxy where the concept is the
// same (latency, bandwidth, slicer, timeout, reset_peer, limit_data,
// slow_close) and names of the relay's own for the rest, among them the
// faults that understand the game's packages (pkg_*).
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cn::tool::relay {

enum class ToxicType {
  kLatency,
  kBandwidth,
  kSlicer,
  kTimeout,
  kResetPeer,
  kLimitData,
  kSlowClose,
  kStall,
  kLimitTime,
  kRefuse,
  kLoss,
  kLagSpike,
  kPkgHold,
  kPkgDuplicate,
  kPkgDrop,
  kPkgCorrupt,
  kPkgReorder,
  kPkgSplit,
  kPkgCoalesce,
};

// The two directions, named as toxiproxy names them: upstream carries the
// client's bytes to the server, downstream the server's bytes to the client.
enum Stream { kUpstream = 0, kDownstream = 1 };
const char* StreamName(int stream);

struct Toxic {
  std::string name;
  ToxicType type = ToxicType::kLatency;
  int stream = kDownstream;
  double toxicity = 1.0;                     // the chance that it applies to a connection
  uint64_t connection = 0;                   // 0: every connection; else only that one
  std::map<std::string, double> attributes;  // every attribute of the type, defaults filled in
  std::string origin;                        // "option", "profile", "api" or "schedule"
  uint64_t serial = 0;                       // given by the relay when the toxic is added

  double Get(const char* attr) const;
  bool PackageAware() const;
  nlohmann::json ToJson() const;
};

// The type's name ("latency") and back; false for an unknown name.
const char* TypeName(ToxicType t);
bool TypeByName(const std::string& name, ToxicType* t);

// Reads a toxic from its JSON body: {"name", "type", "stream", "toxicity",
// "attributes", and the relay's own "connection"}. Every field is checked;
// false with a reason naming the field ("attributes.latency: -5 is out of
// range (0 to 600000)").
bool ParseToxic(const nlohmann::json& body, Toxic* out, std::string* err);

// A toxic of type on stream with the given attributes (the rest default),
// named TYPE_STREAM; for the command line and the profiles, whose numbers
// are known to be in range.
Toxic MakeToxic(ToxicType type, int stream, std::map<std::string, double> attributes);

// The types with their attributes, units and defaults, for --help and the
// documentation.
std::string TypesHelp();

}  // namespace cn::tool::relay
