#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proxy/proxy.h"

namespace cn::proxy {
namespace {

// The length is passed beside the pointer, because these literals contain zero bytes at which
// strlen would stop.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(SocksReplies, AreJudgedOnVersionCodeAndLength) {
  EXPECT_TRUE(Socks4ReplyGranted(U("\x00\x5A\x00\x00\x00\x00\x00\x00"), 8));
  EXPECT_FALSE(Socks4ReplyGranted(U("\x00\x5A\x00\x00\x00\x00\x00\x00"), 5));  // short read
  EXPECT_FALSE(Socks4ReplyGranted(U("\x00\x5B\x00\x00\x00\x00\x00\x00"), 8));  // rejected
  EXPECT_FALSE(Socks4ReplyGranted(U("\x04\x5A\x00\x00\x00\x00\x00\x00"), 8));

  EXPECT_EQ(0x00, Socks5ChosenMethod(U("\x05\x00"), 2));
  EXPECT_EQ(0x02, Socks5ChosenMethod(U("\x05\x02"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x05\xFF"), 2));
  // Well formed, but method 1 is not one of the two accepted here, 0 and 2.
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x05\x01"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x04\x00"), 2));
  EXPECT_EQ(-1, Socks5ChosenMethod(U("\x05\x00"), 1));

  EXPECT_TRUE(Socks5AuthAccepted(U("\x01\x00"), 2));
  EXPECT_FALSE(Socks5AuthAccepted(U("\x01\x01"), 2));
  EXPECT_FALSE(Socks5AuthAccepted(U("\x05\x00"), 2));
  EXPECT_FALSE(Socks5AuthAccepted(U("\x01\x00"), 1));

  EXPECT_TRUE(Socks5ReplySucceeded(U("\x05\x00\x00\x03"), 4));
  EXPECT_FALSE(Socks5ReplySucceeded(U("\x05\x05\x00\x01"), 4));  // connection refused
  EXPECT_FALSE(Socks5ReplySucceeded(U("\x00\x00"), 2));
}

TEST(SocksReplies, LengthFollowsTheBoundAddressType) {
  uint8_t r[8] = {0x05, 0x00, 0x00, 0x01};
  // With fewer than 4 bytes the address type is still unknown, so the answer is the 4 needed to
  // learn it.
  EXPECT_EQ(4, Socks5ReplyLength(r, 2));
  // IPv4: 4 + 4 address + 2 port bytes. The IPv6 case below is 4 + 16 + 2 = 22.
  EXPECT_EQ(10, Socks5ReplyLength(r, 4));
  r[3] = 0x04;
  EXPECT_EQ(22, Socks5ReplyLength(r, 10));
  r[3] = 0x03;
  // A domain name needs its length byte, the fifth, before the total can be known.
  EXPECT_EQ(5, Socks5ReplyLength(r, 4));
  r[4] = 9;
  // 4 + 1 length byte + 9 name bytes + 2 port bytes.
  EXPECT_EQ(16, Socks5ReplyLength(r, 10));
  r[3] = 0x7F;  // unknown: taken as it came
  EXPECT_EQ(6, Socks5ReplyLength(r, 6));
}

TEST(Socks5Auth, EachFieldGivesAtMost255Bytes) {
  proxycfg_socks5 block;
  memset(&block, 0, sizeof block);
  uint8_t out[600];
  EXPECT_EQ(3, Socks5BuildAuth(block, out));
  EXPECT_EQ(std::string("\x01\x00\x00", 3), std::string(reinterpret_cast<char*>(out), 3));

  strcpy(block.user, "alice");
  strcpy(block.password, "pw");
  ASSERT_EQ(10, Socks5BuildAuth(block, out));
  // The literal is split because the 'a' of alice is a hex digit and would be taken into the
  // escape \x05.
  EXPECT_EQ(std::string("\x01\x05" "alice" "\x02" "pw"), std::string(reinterpret_cast<char*>(out), 10));

  // Fields with no NUL in their 256 bytes contribute 255 bytes each.
  memset(block.user, 'u', sizeof block.user);
  memset(block.password, 'p', sizeof block.password);
  ASSERT_EQ(3 + 255 + 255, Socks5BuildAuth(block, out));
  EXPECT_EQ(255, out[1]);
  EXPECT_EQ('u', out[2 + 254]);
  // The second length byte follows the first field: offset 2 + 255.
  EXPECT_EQ(255, out[2 + 255]);
  EXPECT_EQ('p', out[3 + 255 + 254]);
}

}  // namespace
}  // namespace cn::proxy
