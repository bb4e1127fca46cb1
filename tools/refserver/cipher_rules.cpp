#include "tools/refserver/cipher_rules.h"

namespace cn::tool::refserver {

namespace {
struct Exemption {
  int16_t id;
  bool clientEncrypts;  // client to server
  bool clientDecrypts;  // server to client
};

// Every id not listed is encrypted both ways. The server's own copy of the
// client's table, on purpose (see server_framing.h); a test holds the two
// equal.
const Exemption kExemptions[] = {
    {1, false, false},                                                 // ping
    {1001, true, false},                                               // encrypted up, plain down
    {1006, false, true},                                               // plain up, encrypted down
    {1022, false, false}, {1023, false, false}, {1059, false, false},  // time-stamped
    {1064, false, true},  {1612, false, false},
};

const Exemption* Find(int16_t id) {
  for (const Exemption& e : kExemptions)
    if (e.id == id) return &e;
  return nullptr;
}
}  // namespace

bool ClientEncrypts(int16_t id) {
  const Exemption* e = Find(id);
  return e ? e->clientEncrypts : true;
}

bool ClientDecrypts(int16_t id) {
  const Exemption* e = Find(id);
  return e ? e->clientDecrypts : true;
}

}  // namespace cn::tool::refserver
