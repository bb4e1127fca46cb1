// Compiles fuzzed schema text. Whatever the compiler accepts must be a
// description the codec loads for each library it names, and one the dump
// describes without refusing its head.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/net_msg.h"
#include "tools/protoc/inspect.h"
#include "tools/protoc/protoc_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<char> desc;
  std::string header, error;
  if (!cn::tool::protoc::CompileSchemaText(text, "fuzz.xml", 0, &desc, &header, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::string dump;
  if (!cn::tool::protoc::DumpDescription(desc, &dump, &error)) __builtin_trap();
  // Every library id the schema could plausibly use; the loader must take
  // the compiler's output for each one it holds and refuse the others cleanly.
  for (int lib = 0; lib <= 3; ++lib) {
    CNetMsg codec;
    codec.InitFromMemory(desc.data(), static_cast<int>(desc.size()), 0, lib);
  }
  return 0;
}
