#pragma once
// The relay's random draws. Every connection direction and every toxic on it
// has a generator of its own, seeded from the run's seed, the connection's
// number, the direction and the toxic's name, so that the same seed and the
// same traffic give the same draws whatever the other connections do. The
// generator and the mapping to numbers are written here rather than taken
// from <random>, whose distributions differ between standard libraries.
#include <cstdint>
#include <string>

namespace cn::tool::relay {

// A 64-bit mix of a value (the finaliser of splitmix64).
uint64_t Mix64(uint64_t v);
// A hash of a text, for seeding by name (FNV-1a, 64 bits).
uint64_t HashText(const std::string& text);

class Draw {
 public:
  explicit Draw(uint64_t seed = 0) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, 1).
  double Unit();
  // Uniform in [lo, hi] (integers; lo when hi < lo).
  int64_t Between(int64_t lo, int64_t hi);
  // True with probability p (0 never, 1 always).
  bool Chance(double p);

 private:
  uint64_t state_;
};

// The seed of one generator: the run's seed, the connection, the direction
// (0 upstream, 1 downstream) and what draws from it.
uint64_t StreamSeed(uint64_t runSeed, uint64_t connection, int direction, const std::string& what);

// A running fingerprint of what was decided (delays, fault moments): equal
// fingerprints mean equal decisions in the same order.
class Fingerprint {
 public:
  void Add(uint64_t v) { value_ = Mix64(value_ ^ (v + 0x9e3779b97f4a7c15ull)); }
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace cn::tool::relay
