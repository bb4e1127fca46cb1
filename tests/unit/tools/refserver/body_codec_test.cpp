// The server's side of the key change: a client body sealed under the key in
// force before the key message still opens, until one opens under the new key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "tools/refserver/body_codec.h"

namespace {

std::vector<uint8_t> Seal(const std::vector<uint8_t>& plain, const uint8_t key[16]) {
  std::vector<uint8_t> body(static_cast<size_t>(cn::crypto::PaddedLength(static_cast<int>(plain.size()))));
  int len = 0;
  cn::crypto::PaddedEncrypt(plain.data(), static_cast<int>(plain.size()), key, body.data(), len);
  body.resize(static_cast<size_t>(len));
  return body;
}

TEST(BodyCodec, TheKeyBeforeOpensBodiesUntilTheNewKeyDid) {
  cn::tool::refserver::BodyCodec codec;
  std::string err;
  ASSERT_TRUE(codec.Load({}, 0, &err)) << err;
  const uint8_t zero[16] = {};
  uint8_t first[16], second[16];
  for (int i = 0; i < 16; ++i) first[i] = uint8_t(i + 1), second[i] = uint8_t(0xf0 - i);
  const std::vector<uint8_t> plain = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  struct Step {
    const uint8_t* installed;  // SetKey before this step (null: none)
    const uint8_t* sealedWith;
    bool opens;
  } steps[] = {
      {nullptr, zero, true},   // a new connection: the all-zero key
      {first, zero, true},     // sent before the key message arrived
      {nullptr, first, true},  // the client has the new key ...
      {nullptr, zero, false},  // ... so the old one is done with
      {second, first, true},   // the next change, the same way
      {nullptr, zero, false},  // never more than one key back
      {nullptr, second, true}, {nullptr, first, false},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    if (s.installed) codec.SetKey(s.installed);
    std::vector<uint8_t> record;
    EXPECT_EQ(codec.Incoming(2000, Seal(plain, s.sealedWith), &record, &err), s.opens);
    if (s.opens) {
      EXPECT_EQ(record, plain);
    }
  }
}

}  // namespace
