/*
 * Declares the command-line options and turns the parsed values into a RelayConfig. AddOptions
 * binds the options to fields of RelayOptions, where a number of -1 stands for "not given";
 * MakeConfig runs after parsing and throws UsageError at the first bad value. It takes the toxics
 * from the profile first and then lays the single-number options over them. The schedule file is
 * read and parsed here as well, so a mistake in it shows before the relay listens.
 */
#include "tools/relay/options.h"

#include "platform/platform.h"
#include "tools/common/cli.h"
#include "tools/relay/profiles.h"

namespace cn::tool::relay {

// The options write through o, some of them from lambdas that hold the pointer, so *o must live
// until app has been parsed.
void AddOptions(CLI::App& app, RelayOptions* o) {
  app.add_option("--upstream", o->upstream, "the one server every connection is relayed to")->type_name("HOST:PORT");
  app.add_option("--listen", o->listen, "where to listen (default 127.0.0.1 on any free port)")->type_name("ADDR:PORT");
  app.add_option("--name", o->name, "the proxy's name in the API (default cn-relay)")->type_name("NAME");
  app.add_option("--api", o->api, "serve the HTTP JSON API there (port 0: any free port)")->type_name("ADDR:PORT");
  AddNumberInto(&app, "--seed", 0, 9223372036854775807LL,
                "the seed of every draw; the same seed, faults and traffic give the same delays and fault "
                "moments, connection by connection (default: drawn and printed)",
                [o](long long v) { o->seed = v; })
      ->type_name("N");
  app.add_option("--profile", o->profile, "a named profile (see --profiles)")->type_name("NAME");
  app.add_option("--schedule", o->schedule, "phases of faults in a JSON file (see docs/relay.md)")->type_name("FILE");
  AddNumberInto(&app, "--latency", 0, 3600000, "delay of each direction (a round trip gains twice)", [o](long long v) {
    o->latency = static_cast<double>(v);
  })->type_name("MS");
  AddNumberInto(&app, "--jitter", 0, 3600000, "each delay drawn uniformly within latency - MS to latency + MS",
                [o](long long v) { o->jitter = static_cast<double>(v); })
      ->type_name("MS");
  AddNumberInto(&app, "--bandwidth", 1, 1000000000000LL, "the rate of each direction", [o](long long v) {
    o->bandwidth = static_cast<double>(v);
  })->type_name("BYTES_PER_S");
  app.add_flag("--profiles", o->profiles, "list the profiles with their numbers and exit");
}

bool ParseEndpoint(const std::string& text, bool resolve, uint32_t* ip, uint16_t* port, std::string* err) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    *err = "HOST:PORT is needed, not \"" + text + "\"";
    return false;
  }
  const std::string host = text.substr(0, colon);
  long long p = 0;
  std::string why = DecimalProblem(text.substr(colon + 1), 0, 65535, &p);
  if (!why.empty()) {
    *err = "port: " + why;
    return false;
  }
  uint32_t a = cn::platform::DottedToAddress(host.c_str());
  if (a == 0xFFFFFFFFu && host != "255.255.255.255") {
    if (!resolve || !cn::platform::ResolveHostName(host.c_str(), &a)) {
      *err = resolve ? "unknown host \"" + host + "\"" : "an IPv4 address is needed, not \"" + host + "\"";
      return false;
    }
  }
  *ip = a;
  *port = static_cast<uint16_t>(p);
  return true;
}

RelayConfig MakeConfig(const RelayOptions& o, std::string* apiAddr, uint16_t* apiPort) {
  RelayConfig c;
  std::string err;
  if (o.upstream.empty()) throw UsageError("--upstream is required");
  if (!ParseEndpoint(o.upstream, true, &c.upstreamIp, &c.upstreamPort, &err)) throw UsageError("--upstream: " + err);
  // The parser lets port 0 through for the listening side, but there is nothing to connect to on
  // port 0.
  if (c.upstreamPort == 0) throw UsageError("--upstream: port: 0 is out of range (1 to 65535)");
  c.upstreamText = o.upstream;
  if (!ParseEndpoint(o.listen, false, &c.listenIp, &c.listenPort, &err)) throw UsageError("--listen: " + err);
  if (!o.api.empty()) {
    uint32_t ip = 0;
    if (!ParseEndpoint(o.api, false, &ip, apiPort, &err)) throw UsageError("--api: " + err);
    *apiAddr = o.api.substr(0, o.api.rfind(':'));
  }
  if (o.name.empty() || o.name.find('/') != std::string::npos) throw UsageError("--name: a name without '/' is needed");
  c.name = o.name;
  // Zero is a valid seed, so only a negative value leads to a draw.
  if (o.seed >= 0) {
    c.seed = static_cast<uint64_t>(o.seed);
  } else {
    uint64_t s = 0;
    if (!cn::platform::SystemRandom(&s, sizeof s)) s = cn::platform::MonotonicUs();
    // Clearing the top bit keeps a drawn seed within the range --seed accepts, so the printed one
    // can be given back to repeat a run.
    c.seed = s & 0x7fffffffffffffffull;
  }
  if (!o.profile.empty()) {
    const Profile* p = FindProfile(o.profile);
    if (!p) throw UsageError("--profile: unknown profile \"" + o.profile + "\" (known: " + ProfileNames() + ")");
    c.toxics = ProfileToxics(*p);
  }
  // --latency, --jitter and --bandwidth change the profile's numbers, or
  // add toxics of their own.
  auto set = [&c](ToxicType type, const char* attr, double v) {
    // Only the named attribute changes, in both directions: "--profile 3g --latency 50" turns the
    // latency of 100 into 50 and keeps the jitter of 30.
    for (int stream : {kUpstream, kDownstream}) {
      Toxic* have = nullptr;
      for (Toxic& t : c.toxics)
        if (t.type == type && t.stream == stream) have = &t;
      if (!have) {
        c.toxics.push_back(MakeToxic(type, stream, {}));
        // Taken after the push_back, which may move the elements of the vector.
        have = &c.toxics.back();
      }
      have->attributes[attr] = v;
      have->origin = "option";
    }
  };
  // A latency or jitter of 0 is a real setting that overrides the profile, so the test is >= 0;
  // bandwidth starts at 1.
  if (o.latency >= 0) set(ToxicType::kLatency, "latency", o.latency);
  if (o.jitter >= 0) set(ToxicType::kLatency, "jitter", o.jitter);
  // The toxic's rate is in thousands of bytes a second: --bandwidth 96000 becomes 96.
  if (o.bandwidth > 0) set(ToxicType::kBandwidth, "rate", o.bandwidth / 1000);
  if (!o.schedule.empty()) {
    std::string text;
    if (!ReadInput(o.schedule, std::cin, &text, &err)) throw UsageError("--schedule: " + err);
    if (!ParseSchedule(text, &c.schedule, &err)) throw UsageError("--schedule: " + o.schedule + ": " + err);
    c.hasSchedule = true;
  }
  return c;
}

}  // namespace cn::tool::relay
