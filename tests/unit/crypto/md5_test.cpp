// MD5 against the RFC 1321 suite and against OpenSSL's MD5, whole and in
// pieces at odd addresses.
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/md5.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string Hex(const unsigned char* d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string OurDigest(const Bytes& data) {
  unsigned char out[16];
  cn::crypto::Md5Digest(out, data.data(), data.size());
  return Hex(out);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string OpenSslDigest(const Bytes& data) {
  unsigned char out[16];
  MD5(data.data(), data.size(), out);
  return Hex(out);
}
#pragma GCC diagnostic pop

Bytes Pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Md5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OurDigest(FromText(c.text)), c.digest);
  }
}

// Around the padding edges (one or two final blocks) and the block edges,
// against OpenSSL.
TEST(Md5, PaddingEdgesMatchOpenSsl) {
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
    SCOPED_TRACE(n);
    const Bytes data = Pattern(n, static_cast<unsigned>(n));
    EXPECT_EQ(OurDigest(data), OpenSslDigest(data));
  }
  // A known value: 56 'a' (two padding blocks).
  EXPECT_EQ(OurDigest(Bytes(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
}

// Absorbing in pieces of any sizes, each starting at an odd address, gives
// the one-piece digest.
TEST(Md5, PiecesOfAnySizeAtOddAddresses) {
  const Bytes data = Pattern(1000, 77);
  const std::string whole = OpenSslDigest(data);
  ASSERT_EQ(OurDigest(data), whole);

  const std::vector<std::vector<size_t>> splits = {
      {1}, {2}, {3}, {60}, {64}, {70}, {100}, {63, 1, 65}, {0, 5, 0, 64, 128, 1}, {999, 1}};
  for (const auto& sizes : splits) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    cn::crypto::Md5Context ctx;
    cn::crypto::Md5Init(&ctx);
    size_t at = 0, k = 0;
    while (at < data.size()) {
      const size_t len = std::min(sizes[k++ % sizes.size()], data.size() - at);
      // Copy each piece to an odd address of its own.
      Bytes buf(len + 3);
      std::memcpy(buf.data() + 1 + (k % 3), data.data() + at, len);
      cn::crypto::Md5Update(&ctx, buf.data() + 1 + (k % 3), len);
      at += len;
    }
    unsigned char out[16];
    cn::crypto::Md5Final(out, &ctx);
    EXPECT_EQ(Hex(out), whole);
  }
}

// Random lengths and random split points against OpenSSL.
TEST(Md5, RandomSplitsMatchOpenSsl) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 700;
    const Bytes data = Pattern(n, static_cast<unsigned>(round));
    cn::crypto::Md5Context ctx;
    cn::crypto::Md5Init(&ctx);
    size_t at = 0;
    while (at < n) {
      const size_t len = std::min<size_t>(rng() % 150, n - at);
      cn::crypto::Md5Update(&ctx, data.data() + at, len);
      at += len;
    }
    unsigned char out[16];
    cn::crypto::Md5Final(out, &ctx);
    ASSERT_EQ(Hex(out), OpenSslDigest(data)) << "n=" << n;
  }
}

TEST(Md5, InitClearsAReusedContext) {
  cn::crypto::Md5Context ctx;
  std::memset(&ctx, 0xAB, sizeof ctx);
  cn::crypto::Md5Init(&ctx);
  EXPECT_EQ(ctx.fill, 0u);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 0u);
  const Bytes abc = FromText("abc");
  cn::crypto::Md5Update(&ctx, abc.data(), abc.size());
  unsigned char out[16];
  cn::crypto::Md5Final(out, &ctx);
  EXPECT_EQ(Hex(out), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ctx.fill, 0u);
  // Started again after Final, the context gives a fresh digest.
  cn::crypto::Md5Init(&ctx);
  cn::crypto::Md5Final(out, &ctx);
  EXPECT_EQ(Hex(out), "d41d8cd98f00b204e9800998ecf8427e");
}

// The login hashes a password: after Final none of the bytes it held (a
// short input stays whole in the context) and not its digest (the state)
// are left there.
TEST(Md5, FinalLeavesNoInputBytesInTheContext) {
  for (size_t len : {size_t(5), size_t(55), size_t(56), size_t(63), size_t(100)}) {
    SCOPED_TRACE(len);
    const Bytes secret(len, 0x5A);
    cn::crypto::Md5Context ctx;
    cn::crypto::Md5Init(&ctx);
    cn::crypto::Md5Update(&ctx, secret.data(), secret.size());
    unsigned char out[16];
    cn::crypto::Md5Final(out, &ctx);
    EXPECT_EQ(OpenSslDigest(secret), Hex(out));
    for (unsigned char b : ctx.buffer) ASSERT_NE(0x5A, b);
    unsigned char state[16];
    std::memcpy(state, ctx.state, sizeof state);
    EXPECT_NE(0, std::memcmp(state, out, 16)) << "the digest stayed in the context";
  }
}

}  // namespace
