#pragma once
// Commands that work on any compiled description: dump, and the JSON encoder
// and decoder of message bodies.
#include <string>
#include <vector>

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

}  // namespace cn::tool::protoc
