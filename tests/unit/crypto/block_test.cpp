// The block cipher against Crypto++'s TEA at 16 cycles (see tea_oracle.h).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/cipher.h"
#include "tea_oracle.h"

namespace {

using tea_oracle::Block;
using tea_oracle::Key;

Block Ours(void (*fn)(const unsigned char*, const unsigned char*, unsigned char*), const Key& key, const Block& in) {
  Block out{};
  fn(in.data(), key.data(), out.data());
  return out;
}

struct BlockCase {
  const char* name;
  Key key;
  Block block;
};

// Keys and blocks that single out one word or one byte position, so a
// swapped key word, a swapped half or a little-endian load shows.
const BlockCase kCases[] = {
    {"zero", {}, {}},
    {"all_ones",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"ascending", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"k0_only", {0x80, 0, 0, 1}, {}},
    {"k1_only", {0, 0, 0, 0, 0x80, 0, 0, 1}, {}},
    {"k2_only", {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 1}, {}},
    {"k3_only", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 1}, {}},
    {"y_low_byte", {}, {0, 0, 0, 1, 0, 0, 0, 0}},
    {"z_high_byte", {}, {0, 0, 0, 0, 0x80, 0, 0, 0}},
    {"text",
     {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-', 'k', 'e', 'y', '-', '1', '2', '8'},
     {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
};

// The oracle itself must be the published TEA: at its full 32 cycles, zero
// key and zero block give 41EA3A0A 94BAA940.
TEST(TeaOracle, IsPublishedTeaAtFullCycles) {
  const Block got = tea_oracle::Encrypt(Key{}, Block{}, 32);
  const Block want = {0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40};
  EXPECT_EQ(got, want);
}

TEST(EncryptBlock, MatchesTea16OnFixedCases) {
  for (const BlockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Block want = tea_oracle::Encrypt(c.key, c.block);
    EXPECT_EQ(Ours(cn::crypto::EncryptBlock, c.key, c.block), want);
    EXPECT_EQ(Ours(cn::crypto::DecryptBlock, c.key, want), c.block);
    // A cipher at another cycle count would not match: the comparison can fail.
    EXPECT_NE(tea_oracle::Encrypt(c.key, c.block, 32), want);
  }
}

TEST(EncryptBlock, MatchesTea16OnRandomKeysAndBlocks) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    Key key;
    Block block;
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    const Block want = tea_oracle::Encrypt(key, block);
    ASSERT_EQ(Ours(cn::crypto::EncryptBlock, key, block), want) << "case " << i;
    ASSERT_EQ(Ours(cn::crypto::DecryptBlock, key, block), tea_oracle::Decrypt(key, block)) << "case " << i;
  }
}

// In place and at odd addresses give the same bytes as separate aligned
// buffers.
TEST(EncryptBlock, InPlaceAndUnalignedAgree) {
  const BlockCase& c = kCases[9];
  const Block want = tea_oracle::Encrypt(c.key, c.block);
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    unsigned char keyBuf[32], blockBuf[24];
    std::memcpy(keyBuf + offset, c.key.data(), 16);
    std::memcpy(blockBuf + offset, c.block.data(), 8);
    cn::crypto::EncryptBlock(blockBuf + offset, keyBuf + offset, blockBuf + offset);
    EXPECT_EQ(0, std::memcmp(blockBuf + offset, want.data(), 8));
    cn::crypto::DecryptBlock(blockBuf + offset, keyBuf + offset, blockBuf + offset);
    EXPECT_EQ(0, std::memcmp(blockBuf + offset, c.block.data(), 8));
  }
}

}  // namespace
