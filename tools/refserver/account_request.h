#pragma once
// The account service's view of the login exchange: checking one 62-byte
// request and building the reply. Written from the wire description with the
// cipher and digest functions, apart from the client's code, so that a fault
// in the client is not mirrored here.
#include <cstdint>
#include <vector>

#include "cn/login.h"

namespace cn::tool::refserver {

// One configured account: its number and its password key (MD5 of MD5 of the
// password).
struct AccountEntry {
  int32_t number = 0;
  unsigned char passwordKey[16] = {};
};

// Outcome of checking a request.
enum RequestCheck {
  kRequestAccepted = 0,    // markers, command and body right, proof verified
  kRequestWrongPassword,   // known account, proof does not verify under its key
  kRequestUnknownAccount,  // account number not configured
  kRequestBadLength,       // length field is not 62
  kRequestBadMarker,       // start, middle or end marker wrong
  kRequestBadCommand,      // command is not 0x0037
  kRequestBadBodyKey,      // body key differs from the one required
  kRequestBadBody,         // body does not decrypt under the body key, or no 0x14
};

// Names of the outcomes, for the server's log.
const char* RequestCheckName(RequestCheck c);

struct RequestInfo {
  uint16_t sequence = 0;
  int32_t account = 0;
  const AccountEntry* entry = nullptr;  // the configured account, when known
};

// Checks the kLoginRequestLength bytes at req against the accounts. When
// requiredBodyKey is given, the body key in the request must equal it.
RequestCheck CheckLoginRequest(const unsigned char* req, int len, const std::vector<AccountEntry>& accounts,
                               const unsigned char* requiredBodyKey, RequestInfo* info);

const int kLoginRequestLength = 62;

// Lays out the reply body (before encryption) for status and the record.
std::vector<unsigned char> ReplyPlaintext(uint8_t status, const SKIVUserData& rec);

// The whole reply: head with command and sequence, the plaintext encrypted
// under key, the closing byte.
std::vector<unsigned char> BuildLoginReply(uint16_t command, uint16_t sequence, const std::vector<unsigned char>& plain,
                                           const unsigned char key[16]);

// MD5 of MD5 of the password text (its first 16 characters).
void PasswordKeyOf(const char* password, unsigned char key[16]);

}  // namespace cn::tool::refserver
