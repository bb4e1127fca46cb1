// Several strings sealed and opened side by side (PaddedEncryptMany,
// PaddedDecryptMany) against the same strings one by one and against a
// textbook TEA chain written out here, so that a mistake shared by the lanes
// and the single chain still shows. Needs no reference library: the Windows
// build runs it too, where the lanes are plain words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/test_hooks.h"

namespace {

using Bytes = std::vector<unsigned char>;
using cn::crypto::PaddedJob;

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kOtherKey[16] = {0x10, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x01};

// Random bytes counted up from a seed, so two runs see the same ones.
struct Counter {
  unsigned char next = 0;
};
void CountedBytes(unsigned char* out, int n, void* ctx) {
  auto* c = static_cast<Counter*>(ctx);
  for (int i = 0; i < n; ++i) out[i] = c->next++;
}

Bytes Pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// Textbook TEA, 16 cycles, decrypting one block of big-endian words.
void TextbookDecrypt(unsigned char* block, const unsigned char* key) {
  auto be = [](const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  uint32_t v0 = be(block), v1 = be(block + 4), sum = 0x9E3779B9u * 16;
  const uint32_t k0 = be(key), k1 = be(key + 4), k2 = be(key + 8), k3 = be(key + 12);
  for (int i = 0; i < 16; i++) {
    v1 -= ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
    v0 -= ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
    sum -= 0x9E3779B9u;
  }
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<unsigned char>(v0 >> (24 - 8 * i));
    block[4 + i] = static_cast<unsigned char>(v1 >> (24 - 8 * i));
  }
}

// The whole plain frame of a ciphertext: X[i] = D(C[i] ^ X[i-1]),
// P[i] = X[i] ^ C[i-1].
Bytes TextbookFrame(const Bytes& cipher, const unsigned char* key) {
  Bytes frame(cipher.size());
  unsigned char prevC[8] = {0}, prevX[8] = {0};
  for (size_t off = 0; off < cipher.size(); off += 8) {
    unsigned char x[8];
    for (int j = 0; j < 8; ++j) x[j] = cipher[off + j] ^ prevX[j];
    TextbookDecrypt(x, key);
    for (int j = 0; j < 8; ++j) frame[off + j] = x[j] ^ prevC[j];
    std::memcpy(prevC, cipher.data() + off, 8);
    std::memcpy(prevX, x, 8);
  }
  return frame;
}

// One string of a group, placed at an offset from an 8-aligned start.
struct Item {
  Bytes data;
  size_t offset;
  Bytes in, out;  // the buffers the job points into
};

// Lengths across the block boundaries of the head, the data and the tail,
// and a few long ones; groups of every size up to past two groups of lanes.
TEST(PaddedMany, SealsAsOneByOneAndOpensAsTheTextbookChain) {
  const int lengths[] = {0, 1, 2, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 21, 22, 23, 24, 30, 31, 33, 80, 96, 255, 1024};
  const int kinds = static_cast<int>(sizeof lengths / sizeof lengths[0]);
  unsigned seed = 1;
  for (int groupSize = 1; groupSize <= 2 * cn::crypto::kPaddedLanes + 3; ++groupSize) {
    for (int start = 0; start < kinds; start += 5) {
      std::vector<Item> items(static_cast<size_t>(groupSize));
      for (int i = 0; i < groupSize; ++i) {
        Item& it = items[static_cast<size_t>(i)];
        const int n = lengths[(start + 7 * i) % kinds];
        it.data = Pattern(static_cast<size_t>(n), seed++);
        it.offset = static_cast<size_t>((i * 3 + start) % 8);
        it.in.assign(it.offset + static_cast<size_t>(n) + 1, 0);
        if (n > 0) std::memcpy(it.in.data() + it.offset, it.data.data(), static_cast<size_t>(n));
        it.out.assign(it.offset + static_cast<size_t>(cn::crypto::PaddedLength(n)), 0xEE);
      }
      // One by one, then together, from the same random bytes.
      std::vector<Bytes> alone;
      Counter c1;
      cn::crypto::SetRandomSourceForTest(CountedBytes, &c1);
      for (Item& it : items) {
        Bytes out(static_cast<size_t>(cn::crypto::PaddedLength(static_cast<int>(it.data.size()))));
        int outLen = -1;
        cn::crypto::PaddedEncrypt(it.in.data() + it.offset, static_cast<int>(it.data.size()), kKey, out.data(), outLen);
        ASSERT_EQ(outLen, static_cast<int>(out.size()));
        alone.push_back(out);
      }
      Counter c2;
      cn::crypto::SetRandomSourceForTest(CountedBytes, &c2);
      std::vector<PaddedJob> jobs;
      for (Item& it : items)
        jobs.push_back({it.in.data() + it.offset, static_cast<int>(it.data.size()), it.out.data() + it.offset, -7, 0});
      cn::crypto::PaddedEncryptMany(jobs.data(), groupSize, kKey);
      cn::crypto::SetRandomSourceForTest(nullptr, nullptr);

      std::vector<PaddedJob> opens;
      std::vector<Bytes> plains;
      for (int i = 0; i < groupSize; ++i) {
        Item& it = items[static_cast<size_t>(i)];
        SCOPED_TRACE(testing::Message() << "group " << groupSize << " item " << i << " length " << it.data.size());
        ASSERT_EQ(jobs[static_cast<size_t>(i)].outLen, static_cast<int>(alone[static_cast<size_t>(i)].size()));
        const Bytes sealed(it.out.begin() + static_cast<long>(it.offset), it.out.end());
        EXPECT_EQ(sealed, alone[static_cast<size_t>(i)]);
        // The textbook chain finds the data where the frame puts it.
        const Bytes frame = TextbookFrame(sealed, kKey);
        const size_t dataAt = 3 + (frame[0] & 7);
        EXPECT_EQ(Bytes(frame.begin() + static_cast<long>(dataAt), frame.end() - 7), it.data);
        EXPECT_EQ(Bytes(frame.end() - 7, frame.end()), Bytes(7, 0));
        plains.emplace_back(it.data.size() + 8, 0xEE);
      }
      // Open them together, each into a buffer at its own offset.
      for (int i = 0; i < groupSize; ++i) {
        Item& it = items[static_cast<size_t>(i)];
        const size_t at = (it.offset + 5) % 8;
        opens.push_back({it.out.data() + it.offset, static_cast<int>(it.out.size() - it.offset),
                         plains[static_cast<size_t>(i)].data() + at, static_cast<int>(it.data.size()), -1});
      }
      cn::crypto::PaddedDecryptMany(opens.data(), groupSize, kKey);
      for (int i = 0; i < groupSize; ++i) {
        Item& it = items[static_cast<size_t>(i)];
        SCOPED_TRACE(testing::Message() << "open group " << groupSize << " item " << i);
        const PaddedJob& j = opens[static_cast<size_t>(i)];
        ASSERT_EQ(j.ok, 1);
        ASSERT_EQ(j.outLen, static_cast<int>(it.data.size()));
        EXPECT_EQ(Bytes(j.out, j.out + j.outLen), it.data);
      }
    }
  }
}

// Every refusal of PaddedDecrypt, each among good strings in one group: each
// job's result, length and bytes are those PaddedDecrypt gives alone.
TEST(PaddedMany, RefusalsInAGroupAreThoseOfOneByOne) {
  struct Case {
    const char* what;
    int dataLen;
    int cut;        // bytes cut from the end of the ciphertext
    int room;       // capacity given, -1: the data's length
    int flip;       // byte of the ciphertext flipped, -1: none
    bool otherKey;  // sealed under another key
  };
  const Case cases[] = {
      {"good short", 5, 0, -1, -1, false},
      {"good long", 200, 0, -1, -1, false},
      {"length not a multiple of 8", 40, 3, -1, -1, false},
      {"one block only", 0, 8, -1, -1, false},
      {"nothing at all", 0, 16, -1, -1, false},
      {"room one byte short", 30, 0, 29, -1, false},
      {"room to spare", 30, 0, 64, -1, false},
      {"last block flipped", 30, 0, -1, 36, false},
      {"first block flipped", 30, 0, -1, 2, false},
      {"middle block flipped", 200, 0, -1, 100, false},
      {"a block cut off", 60, 8, 60, -1, false},
      {"sealed under another key", 50, 0, -1, -1, true},
      {"good empty", 0, 0, -1, -1, false},
  };
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  std::vector<Bytes> ciphers;
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const Bytes data = Pattern(static_cast<size_t>(c.dataLen), 100u + static_cast<unsigned>(i));
    Bytes cipher(static_cast<size_t>(cn::crypto::PaddedLength(c.dataLen)));
    int len = 0;
    cn::crypto::PaddedEncrypt(data.data(), c.dataLen, c.otherKey ? kOtherKey : kKey, cipher.data(), len);
    if (c.flip >= 0) cipher[static_cast<size_t>(c.flip)] ^= 0x40;
    cipher.resize(cipher.size() - static_cast<size_t>(c.cut));
    ciphers.push_back(cipher);
  }
  // Every rotation, so each case sits in every lane once, in groups of the
  // whole table and of the lanes' count.
  for (int groupSize : {n, cn::crypto::kPaddedLanes, 3}) {
    for (int rot = 0; rot < n; ++rot) {
      std::vector<PaddedJob> together;
      std::vector<Bytes> outsTogether, outsAlone;
      std::vector<int> okAlone, lenAlone;
      for (int k = 0; k < groupSize; ++k) {
        const int i = (rot + k) % n;
        const Case& c = cases[i];
        const int room = c.room < 0 ? c.dataLen : c.room;
        outsTogether.emplace_back(static_cast<size_t>(room) + 1, 0xEE);
        outsAlone.emplace_back(static_cast<size_t>(room) + 1, 0xEE);
        int len = room;
        okAlone.push_back(cn::crypto::PaddedDecrypt(ciphers[static_cast<size_t>(i)].data(),
                                                    static_cast<int>(ciphers[static_cast<size_t>(i)].size()), kKey,
                                                    outsAlone.back().data(), len));
        lenAlone.push_back(len);
      }
      for (int k = 0; k < groupSize; ++k) {
        const int i = (rot + k) % n;
        const int room = cases[i].room < 0 ? cases[i].dataLen : cases[i].room;
        together.push_back({ciphers[static_cast<size_t>(i)].data(),
                            static_cast<int>(ciphers[static_cast<size_t>(i)].size()),
                            outsTogether[static_cast<size_t>(k)].data(), room, -1});
      }
      cn::crypto::PaddedDecryptMany(together.data(), groupSize, kKey);
      for (int k = 0; k < groupSize; ++k) {
        const int i = (rot + k) % n;
        SCOPED_TRACE(testing::Message() << cases[i].what << " in lane " << k << " of " << groupSize);
        EXPECT_EQ(together[static_cast<size_t>(k)].ok, okAlone[static_cast<size_t>(k)]);
        EXPECT_EQ(together[static_cast<size_t>(k)].outLen, lenAlone[static_cast<size_t>(k)]);
        const bool good = okAlone[static_cast<size_t>(k)] == 1;
        EXPECT_EQ(good,
                  std::string(cases[i].what).rfind("good", 0) == 0 || std::string(cases[i].what) == "room to spare");
        // The bytes matter where the result says they hold the data.
        if (good) {
          EXPECT_EQ(outsTogether[static_cast<size_t>(k)], outsAlone[static_cast<size_t>(k)]);
        }
      }
    }
  }
}

}  // namespace
