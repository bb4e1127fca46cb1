// Fuzzed reply scripts for the reference server. A script the parser accepts
// must hold only actions it can carry out: a sequence number inside its
// record, at least one copy, bytes only where something is sent.
#include <cstdint>
#include <string>

#include "tools/common/hex.h"
#include "tools/refserver/script.h"

namespace {
void Check(const cn::tool::refserver::Action& a) {
  if (a.times < 1) __builtin_trap();
  if (a.seqOffset < -1) __builtin_trap();
  if (a.seqOffset >= 0 && static_cast<size_t>(a.seqOffset) + 4 > a.bytes.size()) __builtin_trap();
  if ((a.kind == cn::tool::refserver::Action::kDrop || a.kind == cn::tool::refserver::Action::kClose) &&
      !a.bytes.empty())
    __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  cn::tool::refserver::Script script;
  std::string error;
  if (!cn::tool::refserver::ParseScript(text, &script, &error)) {
    if (error.compare(0, 5, "line ") != 0) __builtin_trap();
    return 0;
  }
  for (const cn::tool::refserver::Action& a : script.onConnect) Check(a);
  for (const cn::tool::refserver::Action& a : script.onAny) Check(a);
  for (const auto& rules : script.onId) {
    for (const cn::tool::refserver::Action& a : rules.second) Check(a);
    if (&script.RulesFor(rules.first) != &rules.second) __builtin_trap();
  }
  // The script's records go through the tools' one hex reader: what it
  // accepts comes back the same through its writer.
  std::vector<uint8_t> bytes, again;
  std::string why;
  if (cn::tool::FromHex(text, &bytes, &why) &&
      (!cn::tool::FromHex(cn::tool::ToHex(bytes), &again, &why) || again != bytes))
    __builtin_trap();
  return 0;
}
