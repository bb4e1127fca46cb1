#pragma once
// Host records written as JSON, for the reply script: the description's
// library 1 (what the server sends) encodes the JSON into the bytes the
// client receives, and decodes them back into the host record the client's
// codec would hand to the game. So a JSON record is exactly the record the
// client reads, whatever the layout of its host structure.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CNetMsg;

namespace cn::tool::refserver {

class JsonRecords {
 public:
  JsonRecords();
  ~JsonRecords();
  JsonRecords(const JsonRecords&) = delete;
  JsonRecords& operator=(const JsonRecords&) = delete;

  // Takes the description and the version cut-off the server's codecs use.
  // False with a reason when it has no usable library 1.
  bool Load(const std::vector<uint8_t>& description, int version, std::string* err);
  // The host record of message id from JSON object text. False with a
  // reason (not JSON, a field the message does not have, a value that does
  // not fit).
  bool Record(int16_t id, const std::string& json, std::vector<uint8_t>* record, std::string* why);

 private:
  std::vector<char> description_;
  int version_ = 0;
  std::unique_ptr<CNetMsg> library1_;
};

}  // namespace cn::tool::refserver
