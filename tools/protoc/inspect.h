#pragma once
// Commands that work on any compiled description: dump, and the JSON encoder
// and decoder of message bodies.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class CNetMsg;

namespace cn::tool::protoc {

// Describes a description file: head, libraries, messages, types and fields,
// with names where the file carries them. False with a reason in error when
// the head is not a description (records that do not fit are reported inline).
bool DumpDescription(const std::vector<char>& desc, std::string* out, std::string* error);

// Whether the description loads with library libId (at the version cut-off)
// and has a body for message msgId; false with the reason in error.
bool CanCode(const std::vector<char>& desc, int libId, int msgId, int version, std::string* error);

// Encodes a JSON body (object text) of message msgId of library libId into
// wire bytes, by the description. version is the cut-off (0: all).
bool EncodeJson(const std::vector<char>& desc, int libId, int msgId, int version, const std::string& json,
                std::vector<char>* wire, std::string* error);

// Decodes wire bytes of message msgId of library libId into JSON text.
bool DecodeToJson(const std::vector<char>& desc, int libId, int msgId, int version, const std::vector<char>& wire,
                  std::string* json, std::string* error);

// The host records of one library of a description, from JSON and back, by
// the same field names and value conventions as EncodeJson and DecodeToJson
// (nested objects, arrays, strings, a union as an object of its one case,
// 8-byte numbers whole). Loaded once for many records; const calls may run
// on several threads at once.
class JsonHostCodec {
 public:
  JsonHostCodec();
  ~JsonHostCodec();
  JsonHostCodec(const JsonHostCodec&) = delete;
  JsonHostCodec& operator=(const JsonHostCodec&) = delete;

  // Loads library libId of the description at the version cut-off (0: all).
  // False with a reason.
  bool Load(const std::vector<char>& desc, int libId, int version, std::string* error);

  struct Message {
    int id;
    std::string name;
    bool hasBody;
  };
  // Every message of the library, in the description's order.
  std::vector<Message> Messages() const;

  // The host record of message msgId from a JSON object into *host (its
  // size is the message's host size). Fields not given stay zero unless
  // every is true: then a field left out is an error too (in a union, one
  // case is given). False with a reason that names the field.
  bool ToHost(int msgId, const nlohmann::ordered_json& fields, bool every, std::vector<char>* host,
              std::string* error) const;
  // The JSON object of a host record of message msgId (len bytes at host,
  // the rest of the record read as zeros); texts hold the record's bytes as
  // they stand, UTF-8 or not. False with a reason.
  bool ToJson(int msgId, const char* host, int len, nlohmann::ordered_json* out, std::string* error) const;

  // The library's codec (for Pack and Unpack).
  CNetMsg& Codec() const { return *codec_; }

 private:
  std::unique_ptr<CNetMsg> codec_;
  int cut_ = 0;
};

}  // namespace cn::tool::protoc
