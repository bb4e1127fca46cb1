#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proxy/proxy.h"

namespace cn::proxy {
namespace {

struct Vector {
  const char* bytes;
  const char* text;
};
// RFC 4648 test vectors plus the empty Basic credentials (":").
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {":", "Og=="},
    {"\xff\xfe\xfd", "//79"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const Vector& v : kVectors) {
    char out[64];
    memset(out, 'x', sizeof out);
    int size = sizeof out;
    ASSERT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>(v.bytes), static_cast<int>(strlen(v.bytes)), out, size));
    EXPECT_EQ(std::string(v.text), std::string(out)) << v.bytes;
    EXPECT_EQ(static_cast<int>(strlen(v.text)), size);

    uint8_t back[64];
    int backSize = sizeof back;
    ASSERT_TRUE(Base64Decode(v.text, static_cast<int>(strlen(v.text)), back, backSize));
    EXPECT_EQ(std::string(v.bytes), std::string(reinterpret_cast<char*>(back), backSize));
  }
}

TEST(Base64, DecodeSkipsCharactersOutsideTheAlphabetAndPartialGroups) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks skipped
      {"Z m 9 v", "foo"},          // spaces skipped without counting
      {"Zm9vYg", "foob"},          // a last group of two gives one byte
      {"Zm9vYmE", "fooba"},        // of three gives two
      {"Zm9vY", "foo"},            // of one gives none
      {"====", ""},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    int size = sizeof out;
    ASSERT_TRUE(Base64Decode(c.text, static_cast<int>(strlen(c.text)), out, size)) << c.text;
    EXPECT_EQ(std::string(c.bytes), std::string(reinterpret_cast<char*>(out), size)) << c.text;
  }
}

TEST(Base64, NeverWritesPastTheCapacity) {
  // Encoding needs room for the NUL as well: 6 bytes give 8 characters.
  char guard[16];
  memset(guard, 'G', sizeof guard);
  int size = 8;
  EXPECT_FALSE(Base64Encode(reinterpret_cast<const uint8_t*>("foobar"), 6, guard, size));
  EXPECT_EQ('G', guard[8]);
  size = 9;
  EXPECT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>("foobar"), 6, guard, size));
  EXPECT_EQ('\0', guard[8]);
  EXPECT_EQ('G', guard[9]);

  uint8_t out[8];
  memset(out, 0xAA, sizeof out);
  // The text decodes to 6 bytes, so a capacity of 4 must fail, and out[4] is the first byte that
  // has to stay untouched.
  int outSize = 4;
  EXPECT_FALSE(Base64Decode("Zm9vYmFy", 8, out, outSize));
  EXPECT_EQ(0xAA, out[4]);
}

TEST(Base64, MissingArgumentsFail) {
  char text[8];
  uint8_t bytes[8];
  int size = 8;
  EXPECT_FALSE(Base64Encode(reinterpret_cast<const uint8_t*>("a"), 1, nullptr, size));
  EXPECT_FALSE(Base64Encode(nullptr, 1, text, size));
  EXPECT_FALSE(Base64Decode(nullptr, 1, bytes, size));
  EXPECT_FALSE(Base64Decode("Zg==", 4, nullptr, size));
}

}  // namespace
}  // namespace cn::proxy
