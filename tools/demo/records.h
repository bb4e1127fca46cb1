#pragma once
// Host records shown as JSON, by the protocol description: a host record is
// encoded to wire bytes and shown as JSON by the compiler's JSON decoder.
// Library 1 holds what the server sends, library 2 what the client sends.
#include <memory>
#include <string>
#include <vector>

class CNetMsg;

namespace cn::tool::demo {

class Records {
 public:
  Records();
  ~Records();
  // Takes the description bytes; false with a reason when a library is missing.
  bool Load(const std::vector<char>& desc, std::string* error);
  // The record (len host bytes) as one line of JSON.
  bool ToJson(int lib, int id, const void* host, int len, std::string* json, std::string* error);
  // Bytes the record takes on the wire before any encryption; -1 when it
  // does not encode.
  int EncodedLength(int lib, int id, const void* host, int len);
  // The name the schema gives message id of library lib ("?" if none).
  std::string MessageName(int lib, int id);
  // Number of messages of library lib (0 when there is none).
  int MessageCount(int lib);

 private:
  std::vector<char> desc_;
  std::unique_ptr<CNetMsg> codecs_[2];  // libraries 1 and 2, by id - 1
  CNetMsg* Codec(int lib, std::string* error);
};

}  // namespace cn::tool::demo
