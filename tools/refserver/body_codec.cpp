#include "tools/refserver/body_codec.h"

#include <cstring>

#include "codec/net_msg.h"
#include "crypto/cipher.h"
#include "tools/refserver/cipher_rules.h"
#include "tools/refserver/server_framing.h"

namespace cn::tool::refserver {

namespace {
// Room for a decoded record: what the client's record of a received message
// holds.
const int kRecordRoom = static_cast<int>(kServerMaxBody);
}  // namespace

BodyCodec::BodyCodec() : scratch_(kRecordRoom) {}
BodyCodec::~BodyCodec() {
  if (encoder_) encoder_->Release();
  if (decoder_) decoder_->Release();
}

bool BodyCodec::Load(const std::vector<uint8_t>& description, int version, std::string* err) {
  encoder_.reset();
  decoder_.reset();
  if (description.empty()) return true;
  std::unique_ptr<CNetMsg> enc(new CNetMsg), dec(new CNetMsg);
  int size = static_cast<int>(description.size());
  if (!enc->InitFromMemory(description.data(), size, version, kToClientLibrary)) {
    *err = "the description has no usable library 1";
    return false;
  }
  if (!dec->InitFromMemory(description.data(), size, version, kFromClientLibrary)) {
    *err = "the description has no usable library 2";
    return false;
  }
  encoder_ = std::move(enc);
  decoder_ = std::move(dec);
  return true;
}

// Only one earlier key is remembered: a second call before the client has caught up drops the
// older one.
void BodyCodec::SetKey(const uint8_t key[16]) {
  std::memcpy(previous_, key_, 16);
  hasPrevious_ = true;
  std::memcpy(key_, key, 16);
}

bool BodyCodec::OutgoingRaw(int16_t id, const std::vector<uint8_t>& bytes, std::vector<uint8_t>* body,
                            std::string* err) {
  if (!ClientDecrypts(id) || bytes.empty()) {
    *body = bytes;
  } else {
    int n = cn::crypto::PaddedLength(static_cast<int>(bytes.size()));
    body->assign(static_cast<size_t>(n), 0);
    int outLen = 0;
    cn::crypto::PaddedEncrypt(bytes.data(), static_cast<int>(bytes.size()), key_, body->data(), outLen);
    body->resize(static_cast<size_t>(outLen));
  }
  if (body->size() > kServerMaxBody) {
    *err = "body longer than a server package holds";
    return false;
  }
  return true;
}

bool BodyCodec::Outgoing(int16_t id, const std::vector<uint8_t>& record, std::vector<uint8_t>* body, std::string* err) {
  // An empty record is a head-only package, as the client sends it.
  if (record.empty()) {
    body->clear();
    return true;
  }
  if (!encoder_) return OutgoingRaw(id, record, body, err);
  int len = kRecordRoom;
  if (!encoder_->Pack(id, reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()),
                      reinterpret_cast<char*>(scratch_.data()), len)) {
    *err = "library 1 cannot encode this record";
    return false;
  }
  std::vector<uint8_t> encoded(scratch_.begin(), scratch_.begin() + len);
  return OutgoingRaw(id, encoded, body, err);
}

bool BodyCodec::Incoming(int16_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* record, std::string* err) {
  if (body.empty()) {
    record->clear();
    return true;
  }
  if (Open(key_, id, body, record, err)) {
    if (ClientEncrypts(id)) hasPrevious_ = false;  // the client has the new key
    return true;
  }
  // Sent before the key message reached the client: sealed under the old key.
  std::string again;
  if (!hasPrevious_ || !ClientEncrypts(id) || !Open(previous_, id, body, record, &again)) return false;
  if (!strict_) return true;
  record->clear();
  *err = "old key";
  return false;
}

bool BodyCodec::Open(const uint8_t key[16], int16_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* record,
                     std::string* err) {
  std::vector<uint8_t> plain;
  if (ClientEncrypts(id)) {
    plain.assign(kRecordRoom, 0);
    int len = kRecordRoom;
    if (cn::crypto::PaddedDecrypt(body.data(), static_cast<int>(body.size()), key, plain.data(), len) != 1 || len < 0 ||
        len > kRecordRoom) {
      *err = "decrypt";
      return false;
    }
    plain.resize(static_cast<size_t>(len));
  } else {
    plain = body;
  }
  if (!decoder_) {
    *record = std::move(plain);
    return true;
  }
  int len = kRecordRoom;
  std::fill(scratch_.begin(), scratch_.end(), 0);
  if (!decoder_->Unpack(id, reinterpret_cast<const char*>(plain.data()), static_cast<int>(plain.size()),
                        reinterpret_cast<char*>(scratch_.data()), len)) {
    *err = "decode";
    return false;
  }
  record->assign(scratch_.begin(), scratch_.begin() + len);
  return true;
}

}  // namespace cn::tool::refserver
