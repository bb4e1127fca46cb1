#pragma once
// Which bodies travel encrypted, seen from the server: a body the client
// encrypts is decrypted here, and a body the client decrypts is encrypted
// here. The client's exemptions are mirrored as a table of their own.
#include <cstdint>

namespace cn::tool::refserver {

// Whether the client sends messages of this id encrypted (so the server
// decrypts them).
bool ClientEncrypts(int16_t id);
// Whether the client decrypts messages of this id (so the server encrypts
// them).
bool ClientDecrypts(int16_t id);

}  // namespace cn::tool::refserver
