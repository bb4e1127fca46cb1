#pragma once
// Turns host records into bodies the client reads and bodies the client sent
// back into host records: the description's library 1 encodes (messages to the
// client), library 2 decodes (messages from the client), and the game key
// encrypts and decrypts by the client's per-id rules. Without a description the
// records travel as they are (only the cipher applies).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CNetMsg;

namespace cn::tool::refserver {

class BodyCodec {
 public:
  BodyCodec();
  ~BodyCodec();
  BodyCodec(const BodyCodec&) = delete;
  BodyCodec& operator=(const BodyCodec&) = delete;

  // Loads both libraries from a description held in memory (empty: no
  // description, records travel unencoded). False with a reason on failure.
  bool Load(const std::vector<uint8_t>& description, int version, std::string* err);

  // Installs the key for both directions. Bodies from the client that were
  // sealed under the key in force before still open (the client may have sent
  // them before the key message reached it) until one opens under the new key.
  void SetKey(const uint8_t key[16]);
  const uint8_t* Key() const { return key_; }
  // Strict: a body sealed under the key before the last SetKey no longer
  // opens; Incoming fails with the reason "old key".
  void SetStrictKeys(bool strict) { strict_ = strict; }

  // Host record of message id to the body the client receives: encoded by
  // library 1, then encrypted when the client decrypts this id. False with a
  // reason when it cannot be encoded or would not fit a server package.
  bool Outgoing(int16_t id, const std::vector<uint8_t>& record, std::vector<uint8_t>* body, std::string* err);
  // Body bytes as given, encrypted when the client decrypts this id (no codec).
  bool OutgoingRaw(int16_t id, const std::vector<uint8_t>& bytes, std::vector<uint8_t>* body, std::string* err);
  // A body the client sent to its host record: decrypted when the client
  // encrypts this id, then decoded by library 2. An empty body is the empty
  // record. False with a reason ("decrypt" or "decode") on failure.
  bool Incoming(int16_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* record, std::string* err);

 private:
  bool Open(const uint8_t key[16], int16_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* record,
            std::string* err);

  std::unique_ptr<CNetMsg> encoder_;  // library 1
  std::unique_ptr<CNetMsg> decoder_;  // library 2
  uint8_t key_[16] = {};
  uint8_t previous_[16] = {};  // the key before key_, while it may still be in use
  bool hasPrevious_ = false;
  bool strict_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace cn::tool::refserver
