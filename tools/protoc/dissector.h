#pragma once
// The Wireshark dissector generator: a Lua dissector for the game packages
// and the account login, with the message and field names and layouts of one
// compiled description, so that it reads bodies exactly as the codec does.
#include <string>
#include <vector>

namespace cn::tool::protoc {

// Writes the Lua dissector for description desc (source names the schema in
// the file's first lines). False with a reason in error when the description
// does not pass the codec's checks.
bool WriteDissector(const std::vector<char>& desc, const std::string& source, std::string* lua, std::string* error);

// The protocol's facts as Lua locals (the framing's limits, the libraries,
// the ids the connection treats itself and the ids in clear), written from
// the module's headers into every generated dissector before its fixed part.
std::string DissectorFacts();

// The fixed part of every generated dissector (the walk, the cipher, the
// framing and the login), without the description tables.
const char* DissectorRuntime();

}  // namespace cn::tool::protoc
