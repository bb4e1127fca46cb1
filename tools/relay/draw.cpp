/*
 * Turns a seed into repeatable numbers with wrapping 64-bit arithmetic: StreamSeed folds its
 * inputs in one after another, Next steps and mixes the state, and the other draws map its result
 * to a range.
 */
#include "tools/relay/draw.h"

namespace cn::tool::relay {

uint64_t Mix64(uint64_t v) {
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

uint64_t HashText(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

uint64_t Draw::Next() {
  state_ += 0x9e3779b97f4a7c15ull;
  return Mix64(state_);
}

// Keeps 53 bits, which a double holds exactly, so the result cannot round up to 1.
double Draw::Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

int64_t Draw::Between(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int64_t>(Next() % span);
}

bool Draw::Chance(double p) {
  // The two certain cases use up no draw.
  if (p <= 0) return false;
  if (p >= 1) return true;
  return Unit() < p;
}

uint64_t StreamSeed(uint64_t runSeed, uint64_t connection, int direction, const std::string& what) {
  uint64_t s = Mix64(runSeed ^ 0x6a09e667f3bcc909ull);
  s = Mix64(s ^ connection);
  s = Mix64(s ^ static_cast<uint64_t>(direction + 1));
  return Mix64(s ^ HashText(what));
}

}  // namespace cn::tool::relay
