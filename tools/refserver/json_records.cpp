/*
 * Turns JSON text into a host record in two steps: EncodeJson builds the wire bytes, then the
 * loaded codec unpacks them. Load must succeed before Record can, and both steps use the same
 * description and version.
 */
#include "tools/refserver/json_records.h"

#include "codec/net_msg.h"
#include "tools/protoc/inspect.h"
#include "tools/refserver/server_framing.h"

namespace cn::tool::refserver {

JsonRecords::JsonRecords() = default;
JsonRecords::~JsonRecords() {
  if (library1_) library1_->Release();
}

bool JsonRecords::Load(const std::vector<uint8_t>& description, int version, std::string* err) {
  // Kept as a member because EncodeJson needs the description again on each Record call.
  description_.assign(description.begin(), description.end());
  version_ = version;
  std::unique_ptr<CNetMsg> codec(new CNetMsg);
  if (description_.empty() ||
      !codec->InitFromMemory(description_.data(), static_cast<int>(description_.size()), version, kToClientLibrary)) {
    *err = "the description has no usable library 1";
    return false;
  }
  if (library1_) library1_->Release();
  library1_ = std::move(codec);
  return true;
}

bool JsonRecords::Record(int16_t id, const std::string& json, std::vector<uint8_t>* record, std::string* why) {
  if (!library1_) {
    *why = "no description";
    return false;
  }
  std::vector<char> wire;
  if (!cn::tool::protoc::EncodeJson(description_, kToClientLibrary, id, version_, json, &wire, why)) return false;
  std::vector<char> host(kServerMaxBody);
  // Goes in as the buffer's size and comes back as the record's length, which is why only n bytes
  // are copied out below.
  int n = static_cast<int>(host.size());
  if (!library1_->Unpack(id, wire.data(), static_cast<int>(wire.size()), host.data(), n) || n < 0) {
    *why = "the encoded record does not decode into a host record of at most " + std::to_string(kServerMaxBody) +
           " bytes";
    return false;
  }
  record->assign(host.begin(), host.begin() + n);
  return true;
}

}  // namespace cn::tool::refserver
