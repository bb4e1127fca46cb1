/*
 * Shows host records as JSON in two stages: a library's codec packs the record to wire bytes, then
 * DecodeToJson reads those bytes back by the same description and version. Load must succeed
 * first, since it fills both the description and the codecs that the other methods reach through
 * Codec.
 */
#include "tools/demo/records.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "codec/net_msg.h"
#include "codec/protocol_facts.h"
#include "tools/protoc/inspect.h"

namespace cn::tool::demo {

namespace {
// The version cut-off the connection's codecs use.
const int kVersion = 16;
const int kHostRoom = 0x10000;
static_assert(codec::kServerLibrary == 1 && codec::kClientLibrary == 2, "the codecs are kept by library id - 1");
}  // namespace

// Defined here, where CNetMsg is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Records::Records() = default;
Records::~Records() = default;

bool Records::Load(const std::vector<char>& desc, std::string* error) {
  // The codecs are set up from this member copy, not from the caller's vector, and ToJson decodes
  // with it too.
  desc_ = desc;
  for (int lib : {codec::kServerLibrary, codec::kClientLibrary}) {
    codecs_[lib - 1].reset(new CNetMsg);
    if (!codecs_[lib - 1]->InitFromMemory(desc_.data(), static_cast<int>(desc_.size()), kVersion, lib)) {
      *error = "the description has no usable library " + std::to_string(lib);
      return false;
    }
  }
  return true;
}

CNetMsg* Records::Codec(int lib, std::string* error) {
  if ((lib != codec::kServerLibrary && lib != codec::kClientLibrary) || !codecs_[lib - 1]) {
    *error = "no library " + std::to_string(lib);
    return nullptr;
  }
  return codecs_[lib - 1].get();
}

bool Records::ToJson(int lib, int id, const void* host, int len, std::string* json, std::string* error) {
  CNetMsg* codec = Codec(lib, error);
  if (!codec) return false;
  std::vector<char> wire(kHostRoom);
  // n goes in as the buffer's room and comes back as the packed length.
  int n = kHostRoom;
  if (!codec->Pack(id, static_cast<const char*>(host), len, wire.data(), n)) {
    *error = "message " + std::to_string(id) + " is not a record of library " + std::to_string(lib);
    return false;
  }
  wire.resize(static_cast<size_t>(n));
  std::string pretty;
  if (!cn::tool::protoc::DecodeToJson(desc_, lib, id, kVersion, wire, &pretty, error)) return false;
  // Ordered, so the fields show in the order of the schema.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(pretty, nullptr, false);
  // Parsing is told not to throw, so bad text shows up as a discarded value. Dumping the parsed
  // value again puts the decoder's output on one line.
  if (parsed.is_discarded()) {
    *error = "the decoder gave no JSON";
    return false;
  }
  *json = parsed.dump();
  return true;
}

int Records::EncodedLength(int lib, int id, const void* host, int len) {
  std::string error;
  CNetMsg* codec = Codec(lib, &error);
  if (!codec) return -1;
  std::vector<char> wire(kHostRoom);
  int n = kHostRoom;
  if (!codec->Pack(id, static_cast<const char*>(host), len, wire.data(), n)) return -1;
  return n;
}

std::string Records::MessageName(int lib, int id) {
  std::string error;
  CNetMsg* codec = Codec(lib, &error);
  const codec::STypeDesc* library = codec ? codec->GetLibrary() : nullptr;
  if (!library) return "?";
  const codec::SFieldDesc* messages = codec::DescFields(library);
  // The messages of a library are the fields of its type. strnlen bounds the name in case it fills
  // its array without a terminator.
  for (int i = 0; i < library->nFieldCount; ++i)
    if (messages[i].nId == id)
      return std::string(messages[i].szName, strnlen(messages[i].szName, sizeof messages[i].szName));
  return "?";
}

int Records::MessageCount(int lib) {
  std::string error;
  CNetMsg* codec = Codec(lib, &error);
  const codec::STypeDesc* library = codec ? codec->GetLibrary() : nullptr;
  return library ? library->nFieldCount : 0;
}

}  // namespace cn::tool::demo
