// The padded chaining mode, checked against frames chained by the Crypto++
// reference (tea_oracle.h), so encryption and decryption cannot share a
// mistake in the chaining or the frame layout.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "crypto/cipher.h"
#include "tea_oracle.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tea_oracle::Key;

const Key kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes Pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// PaddedEncrypt with input and output at the given offsets from an 8-aligned
// buffer start, so loads and stores at every alignment are exercised.
Bytes Encrypt(const Bytes& data, const Key& key = kKey, size_t inOff = 0, size_t outOff = 0) {
  Bytes inBuf(data.size() + inOff + 1), outBuf(data.size() + 32 + outOff);
  if (!data.empty()) std::memcpy(inBuf.data() + inOff, data.data(), data.size());
  int outLen = -12345;  // not read on entry
  cn::crypto::PaddedEncrypt(inBuf.data() + inOff, static_cast<int>(data.size()), key.data(), outBuf.data() + outOff,
                            outLen);
  EXPECT_GE(outLen, 0);
  return Bytes(outBuf.begin() + outOff, outBuf.begin() + outOff + outLen);
}

// A plain frame with chosen header, fill and salt, for fixed vectors.
Bytes Frame(const Bytes& data, unsigned char headerHighBits, unsigned char fillByte) {
  const int p = cn::crypto::PaddedLength(static_cast<int>(data.size())) - static_cast<int>(data.size()) - 10;
  Bytes f;
  f.push_back(static_cast<unsigned char>((headerHighBits & 0xF8) | p));
  for (int i = 0; i < p; ++i) f.push_back(static_cast<unsigned char>(fillByte + i));
  f.push_back(0xA5);
  f.push_back(0x5A);
  f.insert(f.end(), data.begin(), data.end());
  f.insert(f.end(), 7, 0);
  return f;
}

TEST(PaddedLength, KnownLengthsAndFillCounts) {
  struct Case {
    int n, length, fill;
  };
  const Case cases[] = {{0, 16, 6},
                        {6, 16, 0},
                        {7, 24, 7},
                        {17, 32, 5},
                        {23, 40, 7},
                        {16384, 16400, 6},
                        {cn::crypto::kPaddedMaxInput, INT_MAX - 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(cn::crypto::PaddedLength(c.n), c.length);
    EXPECT_EQ(c.length - c.n - 10, c.fill);
  }
  // Everywhere: the smallest multiple of 8 that holds n + 10.
  for (int n = 0; n <= 300; ++n) {
    const int len = cn::crypto::PaddedLength(n);
    EXPECT_EQ(len % 8, 0) << n;
    EXPECT_GE(len, n + 10) << n;
    EXPECT_LT(len - 8, n + 10) << n;
  }
}

TEST(PaddedLength, LengthsOutsideTheRangeGiveNothing) {
  for (int n : {-1, -8, INT_MIN, cn::crypto::kPaddedMaxInput + 1, INT_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(cn::crypto::PaddedLength(n), 0);
    unsigned char in[1] = {0}, out[32];
    std::memset(out, 0xCC, sizeof out);
    int outLen = 99;
    cn::crypto::PaddedEncrypt(in, n, kKey.data(), out, outLen);
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(out[0], 0xCC);  // nothing written
  }
}

// Every length 0-64 and odd ones beyond, at odd addresses: the ciphertext is
// the reference chaining of a well-formed frame holding the data, and
// PaddedDecrypt gives the data back with a capacity of exactly its length.
TEST(PaddedEncrypt, FrameLayoutAndRoundTripAtEveryLength) {
  std::vector<int> lengths;
  for (int n = 0; n <= 64; ++n) lengths.push_back(n);
  for (int n : {65, 71, 100, 127, 255, 256, 1000, 4093, 16383, 16384, 49141}) lengths.push_back(n);

  for (int n : lengths) {
    SCOPED_TRACE(n);
    const Bytes data = Pattern(static_cast<size_t>(n), static_cast<unsigned>(n));
    const size_t inOff = static_cast<size_t>(n % 7), outOff = static_cast<size_t>((n * 3) % 8);
    const Bytes cipher = Encrypt(data, kKey, inOff, outOff);
    ASSERT_EQ(static_cast<int>(cipher.size()), cn::crypto::PaddedLength(n));

    const Bytes frame = tea_oracle::ChainDecrypt(kKey, cipher);
    const int p = frame[0] & 7;
    EXPECT_EQ(static_cast<int>(frame.size()), n + 10 + p);
    EXPECT_EQ(Bytes(frame.begin() + 3 + p, frame.end() - 7), data);
    EXPECT_EQ(Bytes(frame.end() - 7, frame.end()), Bytes(7, 0));

    Bytes outBuf(static_cast<size_t>(n) + 8);
    unsigned char* out = outBuf.data() + outOff;  // odd output address too
    int outLen = n;
    ASSERT_EQ(cn::crypto::PaddedDecrypt(cipher.data(), static_cast<int>(cipher.size()), kKey.data(), out, outLen), 1);
    EXPECT_EQ(outLen, n);
    EXPECT_EQ(Bytes(out, out + n), data);
  }
}

// Fixed vectors chained by the reference from chosen frames: header bits
// 3-7, fill and salt are arbitrary and must be ignored.
TEST(PaddedDecrypt, DecryptsReferenceVectors) {
  for (int n : {0, 1, 6, 7, 8, 17, 23, 40, 333}) {
    for (unsigned char high : {0x00, 0xF8, 0x58}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " high=" << int(high));
      const Bytes data = Pattern(static_cast<size_t>(n), 7u + static_cast<unsigned>(n));
      const Bytes cipher = tea_oracle::ChainEncrypt(kKey, Frame(data, high, 0x3C));
      Bytes out(static_cast<size_t>(n) + 1);
      int outLen = static_cast<int>(out.size());
      ASSERT_EQ(cn::crypto::PaddedDecrypt(cipher.data(), static_cast<int>(cipher.size()), kKey.data(), out.data(),
                                          outLen),
                1);
      EXPECT_EQ(outLen, n);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), data);
    }
  }
}

TEST(PaddedDecrypt, RefusalsLeaveTheLengthAlone) {
  const Bytes c0 = Encrypt(Bytes());          // 16 bytes
  const Bytes c7 = Encrypt(Pattern(7, 1));    // 24 bytes
  const Bytes c40 = Encrypt(Pattern(40, 2));  // 56 bytes
  // 16 bytes whose first block gives p = 7: the count would be -1.
  Bytes p7frame(16, 0);
  p7frame[0] = 0x07;
  const Bytes cNeg = tea_oracle::ChainEncrypt(kKey, p7frame);

  struct Case {
    const char* name;
    const Bytes* cipher;
    int len;       // length passed
    int capacity;  // output length on entry
  };
  const Case cases[] = {
      {"length 8", &c7, 8, 100},
      {"length 12", &c7, 12, 100},
      {"length 17", &c7, 17, 100},
      {"length 0", &c7, 0, 100},
      {"length 15", &c7, 15, 100},
      {"negative length", &c7, -8, 100},
      {"length 23", &c7, 23, 100},
      {"capacity one short", &c7, 24, 6},
      {"capacity one short of 40", &c40, 56, 39},
      {"negative capacity", &c0, 16, -1},
      {"count of -1", &cNeg, 16, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char out[128];
    int outLen = c.capacity;
    EXPECT_EQ(cn::crypto::PaddedDecrypt(c.cipher->data(), c.len, kKey.data(), out, outLen), 0);
    EXPECT_EQ(outLen, c.capacity);
  }
}

// A ciphertext cut after any whole block is refused; the output length then
// holds the count worked out from the cut length.
TEST(PaddedDecrypt, CutCiphertextIsRefused) {
  const Bytes data = Pattern(61, 3);
  const Bytes cipher = Encrypt(data);
  const int p = tea_oracle::ChainDecrypt(kKey, cipher)[0] & 7;
  for (int cut = static_cast<int>(cipher.size()) - 8; cut >= 16; cut -= 8) {
    SCOPED_TRACE(cut);
    unsigned char out[128];
    int outLen = 128;
    EXPECT_EQ(cn::crypto::PaddedDecrypt(cipher.data(), cut, kKey.data(), out, outLen), 0);
    const int count = cut - p - 10;
    EXPECT_EQ(outLen, count >= 0 ? count : 128);
  }
}

// One flipped bit anywhere, or the wrong key, shows in the trailing zeros or
// the count.
TEST(PaddedDecrypt, TamperingAndWrongKeyAreRefused) {
  for (int n : {0, 7, 17, 40}) {
    SCOPED_TRACE(n);
    const Bytes cipher = Encrypt(Pattern(static_cast<size_t>(n), 4));
    for (size_t bit = 0; bit < cipher.size() * 8; ++bit) {
      Bytes bad = cipher;
      bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      unsigned char out[64];
      int outLen = 64;
      EXPECT_EQ(cn::crypto::PaddedDecrypt(bad.data(), static_cast<int>(bad.size()), kKey.data(), out, outLen), 0)
          << "bit " << bit;
    }
    Key other = kKey;
    other[15] ^= 1;
    unsigned char out[64];
    int outLen = 64;
    EXPECT_EQ(cn::crypto::PaddedDecrypt(cipher.data(), static_cast<int>(cipher.size()), other.data(), out, outLen), 0);
  }
}

// Header bits, fill and salt are drawn afresh: the same data under the same
// key gives different ciphertexts, each of which decrypts to the data.
TEST(PaddedEncrypt, RandomPrefixMakesEveryCiphertextDifferent) {
  const Bytes data = Pattern(5, 9);  // p = 1: header, one fill byte, salt
  std::set<Bytes> seen;
  std::set<int> headers;
  for (int i = 0; i < 200; ++i) {
    const Bytes cipher = Encrypt(data);
    seen.insert(cipher);
    headers.insert(tea_oracle::ChainDecrypt(kKey, cipher)[0]);
    unsigned char out[16];
    int outLen = 16;
    ASSERT_EQ(cn::crypto::PaddedDecrypt(cipher.data(), static_cast<int>(cipher.size()), kKey.data(), out, outLen), 1);
    ASSERT_EQ(Bytes(out, out + outLen), data);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_GT(headers.size(), 8u);  // bits 3-7 vary (32 values possible)
  for (int h : headers) EXPECT_EQ(h & 7, 1);
}

}  // namespace
