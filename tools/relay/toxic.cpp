#include "tools/relay/toxic.h"

#include <cmath>
#include <sstream>

namespace cn::tool::relay {

namespace {

struct AttrRule {
  const char* name;
  double def;
  double lo;
  double hi;
  bool integer;
  const char* unit;
};

struct TypeRule {
  ToxicType type;
  const char* name;
  bool packages;
  std::vector<AttrRule> attrs;
  const char* what;
};

const double kMaxMs = 3600000;  // an hour
const double kBig = 1e12;

// Which package a package fault takes: of message id (-1: any id), the nth
// such package of the connection's direction (0: every one).
const AttrRule kId = {"id", -1, -1, 32767, true, "message id, -1 any"};
const AttrRule kNth = {"nth", 1, 0, kBig, true, "the nth matching package, 0 every one"};

const std::vector<TypeRule>& Rules() {
  static const std::vector<TypeRule> rules = {
      {ToxicType::kLatency,
       "latency",
       false,
       {{"latency", 0, 0, kMaxMs, false, "ms"}, {"jitter", 0, 0, kMaxMs, false, "ms"}},
       "each piece waits latency ms, give or take jitter ms (uniform); order is kept"},
      {ToxicType::kBandwidth,
       "bandwidth",
       false,
       {{"rate", 0, 0.001, kBig, false, "KB/s (1 KB = 1000 bytes)"}},
       "at most rate KB a second"},
      {ToxicType::kSlicer,
       "slicer",
       false,
       {{"average_size", 64, 1, 1 << 20, true, "bytes"},
        {"size_variation", 0, 0, 1 << 20, true, "bytes"},
        {"delay", 0, 0, 10000000, true, "microseconds"}},
       "writes cut into pieces of average_size give or take size_variation bytes, delay us apart"},
      {ToxicType::kTimeout,
       "timeout",
       false,
       {{"timeout", 0, 0, kMaxMs, false, "ms"}},
       "no byte passes; the connection is closed after timeout ms (0: never)"},
      {ToxicType::kResetPeer,
       "reset_peer",
       false,
       {{"timeout", 0, 0, kMaxMs, false, "ms"}},
       "both ends are reset (RST, not FIN) timeout ms after the toxic took hold"},
      {ToxicType::kLimitData,
       "limit_data",
       false,
       {{"bytes", 0, 1, kBig, true, "bytes"}},
       "the connection is closed once bytes bytes have passed in this direction"},
      {ToxicType::kSlowClose,
       "slow_close",
       false,
       {{"delay", 0, 0, kMaxMs, false, "ms"}},
       "the end of the stream (FIN) is passed on delay ms late"},
      {ToxicType::kStall,
       "stall",
       false,
       {{"duration", 0, 0, kMaxMs, false, "ms, 0 until removed"}},
       "bytes are held, none lost, for duration ms from when the toxic took hold"},
      {ToxicType::kLimitTime,
       "limit_time",
       false,
       {{"timeout", 0, 0, kMaxMs, false, "ms"}},
       "the connection is closed (FIN) timeout ms after the toxic took hold"},
      {ToxicType::kRefuse, "refuse", false, {}, "new connections are closed as soon as they are accepted"},
      {ToxicType::kLoss,
       "loss",
       false,
       {{"probability", 0, 0, 1, false, "0 to 1"}, {"penalty", 200, 0, kMaxMs, false, "ms"}},
       "a lost segment as TCP shows it: a piece waits penalty ms more, with the given probability"},
      {ToxicType::kLagSpike,
       "lag_spike",
       false,
       {{"interval", 5000, 1, kMaxMs, false, "ms"}, {"duration", 1000, 0, kMaxMs, false, "ms"}},
       "every interval ms (drawn between half and one and a half times it) bytes are held for duration ms"},
      {ToxicType::kPkgHold,
       "pkg_hold",
       true,
       {kId, kNth, {"duration", 1000, 0, kMaxMs, false, "ms"}},
       "the package is held duration ms; those behind it wait (the stream keeps its order)"},
      {ToxicType::kPkgDuplicate, "pkg_duplicate", true, {kId, kNth}, "the package is passed twice"},
      {ToxicType::kPkgDrop, "pkg_drop", true, {kId, kNth}, "the whole package is left out"},
      {ToxicType::kPkgCorrupt,
       "pkg_corrupt",
       true,
       {kId, kNth, {"offset", 0, 0, 49151, true, "body byte"}},
       "one body byte is inverted (a package whose body is shorter passes unchanged)"},
      {ToxicType::kPkgReorder, "pkg_reorder", true, {kId, kNth}, "the package and the next one change places"},
      {ToxicType::kPkgSplit,
       "pkg_split",
       true,
       {kId,
        {"nth", 0, 0, kBig, true, "the nth matching package, 0 every one"},
        {"at", 8, 1, 49167, true, "byte of the package"},
        {"gap", 5, 0, kMaxMs, false, "ms"}},
       "the package is written in two parts, cut at byte at, gap ms apart"},
      {ToxicType::kPkgCoalesce,
       "pkg_coalesce",
       true,
       {{"count", 4, 2, 1000, true, "packages"}, {"wait", 20, 0, kMaxMs, false, "ms"}},
       "count packages go out in one write (fewer when wait ms pass first)"},
  };
  return rules;
}

const TypeRule& RuleOf(ToxicType t) {
  for (const TypeRule& s : Rules())
    if (s.type == t) return s;
  return Rules().front();
}

std::string Number(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

}  // namespace

const char* StreamName(int stream) { return stream == kUpstream ? "upstream" : "downstream"; }

const char* TypeName(ToxicType t) { return RuleOf(t).name; }

bool TypeByName(const std::string& name, ToxicType* t) {
  for (const TypeRule& s : Rules())
    if (name == s.name) {
      *t = s.type;
      return true;
    }
  return false;
}

double Toxic::Get(const char* attr) const {
  auto it = attributes.find(attr);
  return it == attributes.end() ? 0 : it->second;
}

bool Toxic::PackageAware() const { return RuleOf(type).packages; }

nlohmann::json Toxic::ToJson() const {
  nlohmann::json attrs = nlohmann::json::object();
  for (const AttrRule& a : RuleOf(type).attrs) {
    double v = Get(a.name);
    if (a.integer)
      attrs[a.name] = static_cast<int64_t>(v);
    else
      attrs[a.name] = v;
  }
  nlohmann::json j = {{"name", name},         {"type", TypeName(type)}, {"stream", StreamName(stream)},
                      {"toxicity", toxicity}, {"attributes", attrs},    {"origin", origin}};
  if (connection) j["connection"] = connection;
  return j;
}

bool ParseToxic(const nlohmann::json& body, Toxic* out, std::string* err) {
  if (!body.is_object()) {
    *err = "the toxic must be a JSON object";
    return false;
  }
  Toxic t;
  auto type = body.find("type");
  if (type == body.end() || !type->is_string()) {
    *err = "type: a text is needed (latency, bandwidth, ...)";
    return false;
  }
  if (!TypeByName(type->get<std::string>(), &t.type)) {
    *err = "type: unknown type \"" + type->get<std::string>() + "\"";
    return false;
  }
  const TypeRule& rule = RuleOf(t.type);
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    if (key == "type") continue;
    if (key == "name") {
      if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > 100 ||
          v.get<std::string>().find('/') != std::string::npos) {
        *err = "name: a text of 1 to 100 characters without '/' is needed";
        return false;
      }
      t.name = v.get<std::string>();
    } else if (key == "stream") {
      std::string s = v.is_string() ? v.get<std::string>() : "";
      if (s == "upstream")
        t.stream = kUpstream;
      else if (s == "downstream")
        t.stream = kDownstream;
      else {
        *err = "stream: \"upstream\" or \"downstream\" is needed";
        return false;
      }
    } else if (key == "toxicity") {
      if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1) {
        *err = "toxicity: a number from 0 to 1 is needed";
        return false;
      }
      t.toxicity = v.get<double>();
    } else if (key == "connection") {
      if (!v.is_number_integer() || v.get<int64_t>() < 0) {
        *err = "connection: a connection number (0: all) is needed";
        return false;
      }
      t.connection = v.get<uint64_t>();
    } else if (key == "attributes") {
      if (!v.is_object()) {
        *err = "attributes: an object is needed";
        return false;
      }
    } else if (key == "origin") {
      // Given back by GET; ignored on the way in.
    } else {
      *err = "unknown field \"" + key + "\"";
      return false;
    }
  }
  for (const AttrRule& a : rule.attrs) t.attributes[a.name] = a.def;
  auto attrs = body.find("attributes");
  if (attrs != body.end()) {
    for (auto it = attrs->begin(); it != attrs->end(); ++it) {
      const AttrRule* a = nullptr;
      for (const AttrRule& s : rule.attrs)
        if (it.key() == s.name) a = &s;
      const std::string field = "attributes." + it.key();
      if (!a) {
        *err = field + ": " + rule.name + " has no such attribute";
        return false;
      }
      if (!it.value().is_number()) {
        *err = field + ": a number is needed";
        return false;
      }
      double v = it.value().get<double>();
      if (!std::isfinite(v) || v < a->lo || v > a->hi) {
        *err = field + ": " + Number(v) + " is out of range (" + Number(a->lo) + " to " + Number(a->hi) + ")";
        return false;
      }
      if (a->integer && v != std::floor(v)) {
        *err = field + ": a whole number is needed";
        return false;
      }
      t.attributes[a->name] = v;
    }
  }
  for (const AttrRule& a : rule.attrs) {
    // Attributes without a usable default must be given.
    if (t.attributes[a.name] < a.lo) {
      *err = std::string("attributes.") + a.name + ": needed for " + rule.name;
      return false;
    }
  }
  if (t.type == ToxicType::kSlicer && t.Get("size_variation") >= t.Get("average_size")) {
    *err = "attributes.size_variation: must be less than average_size";
    return false;
  }
  if (t.name.empty()) t.name = std::string(rule.name) + "_" + StreamName(t.stream);
  *out = t;
  return true;
}

Toxic MakeToxic(ToxicType type, int stream, std::map<std::string, double> attributes) {
  Toxic t;
  t.type = type;
  t.stream = stream;
  for (const AttrRule& a : RuleOf(type).attrs) t.attributes[a.name] = a.def;
  for (auto& kv : attributes) t.attributes[kv.first] = kv.second;
  t.name = std::string(TypeName(type)) + "_" + StreamName(stream);
  return t;
}

std::string TypesHelp() {
  std::ostringstream o;
  for (const TypeRule& s : Rules()) {
    o << "  " << s.name << ":";
    for (const AttrRule& a : s.attrs) o << " " << a.name << " (" << a.unit << ", default " << Number(a.def) << ")";
    o << "\n      " << s.what << "\n";
  }
  return o.str();
}

}  // namespace cn::tool::relay
