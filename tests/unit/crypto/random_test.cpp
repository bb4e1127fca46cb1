// The generator behind the padded mode's random bytes: its ChaCha20 block
// function against OpenSSL's ChaCha20, and the bytes it hands out.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/random_bytes.h"

namespace {

// OpenSSL's keystream for one block: the 16-byte IV is the 32-bit counter
// (little-endian) followed by the 96-bit nonce.
std::vector<unsigned char> OpenSslBlock(const unsigned char* key, uint32_t counter, const unsigned char* nonce) {
  unsigned char iv[16];
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<unsigned char>(counter >> (8 * i));
  std::memcpy(iv + 4, nonce, 12);
  std::vector<unsigned char> zeros(64, 0), out(64);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, iv), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, zeros.data(), 64), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(len, 64);
  return out;
}

TEST(ChaCha20Block, MatchesOpenSsl) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    unsigned char key[32], nonce[12];
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    for (auto& b : nonce) b = static_cast<unsigned char>(rng());
    if (round == 0) {
      std::memset(key, 0, sizeof key);
      std::memset(nonce, 0, sizeof nonce);
    }
    const uint32_t counter = round < 2 ? static_cast<uint32_t>(round) : static_cast<uint32_t>(rng());
    unsigned char ours[64];
    cn::crypto::ChaCha20Block(key, counter, nonce, ours);
    ASSERT_EQ(std::vector<unsigned char>(ours, ours + 64), OpenSslBlock(key, counter, nonce)) << "round " << round;
  }
}

// Enough draws to cross many refills: no two 10-byte draws repeat, and every
// byte value turns up.
TEST(RandomBytes, DrawsDoNotRepeatAcrossRefills) {
  std::set<std::vector<unsigned char>> seen;
  std::vector<int> histogram(256, 0);
  for (int i = 0; i < 20000; ++i) {
    unsigned char b[10];
    cn::crypto::RandomBytes(b, 10);
    seen.emplace(b, b + 10);
    for (unsigned char x : b) ++histogram[x];
  }
  EXPECT_EQ(seen.size(), 20000u);
  for (int v = 0; v < 256; ++v) EXPECT_GT(histogram[v], 0) << v;
}

// Each thread has a generator of its own, keyed separately: two threads do
// not hand out the same bytes.
TEST(RandomBytes, ThreadsDrawDifferentBytes) {
  std::vector<unsigned char> a(4000), b(4000);
  auto fill = [](std::vector<unsigned char>* v) {
    for (size_t i = 0; i < v->size(); i += 8) cn::crypto::RandomBytes(v->data() + i, 8);
  };
  std::thread t1(fill, &a), t2(fill, &b);
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
}

}  // namespace
