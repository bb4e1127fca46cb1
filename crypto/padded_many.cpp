// The padded chaining mode on several strings at once: the chains of up to
// kPaddedLanes jobs are held as lanes of one vector of words (the compiler's
// vector types: SSE2 or AVX2 where the target has them, plain words where it
// has not), so each cycle of the cipher works on all of them in the same
// instructions. The frame layout and the block rules are those of padded.cpp,
// lane by lane: the first block gives the fill count, blocks of the head go
// through a small buffer, blocks inside the data are loaded from or stored
// to the caller's buffers directly, the last block holds the last data byte
// and the zero bytes. A lane whose job is shorter than the group's longest,
// or was refused, runs on zero words and its results are dropped.
#include <cstring>

#include "crypto/block_core.h"
#include "crypto/cipher.h"
#include "crypto/random_bytes.h"

namespace cn::crypto {
namespace {

typedef uint32_t Lanes4 __attribute__((vector_size(16)));
typedef uint32_t Lanes8 __attribute__((vector_size(32)));

inline int FillCount(int n) { return (8 - ((n + 10) % 8)) % 8; }

// What a lane needs of its job beyond the job itself.
struct Lane {
  int blocks = 0;  // 0: the lane takes part no further
  int dataAt = 0;
  int headEnd = 0;
  int count = 0;  // data bytes
  unsigned char head[16] = {0};
};

template <typename V, int L>
void EncryptGroup(PaddedJob* jobs, int n, const KeyWords& k) {
  Lane lane[L];
  int most = 0;
  for (int l = 0; l < n; ++l) {
    PaddedJob& j = jobs[l];
    j.outLen = 0;
    j.ok = 1;
    const int frameLen = PaddedLength(j.len);
    if (frameLen == 0) continue;
    Lane& s = lane[l];
    const int p = FillCount(j.len);
    s.count = j.len;
    s.dataAt = 3 + p;
    s.blocks = frameLen / 8;
    s.headEnd = (s.dataAt + 7) / 8;
    const int headLen = 8 * s.headEnd;
    RandomBytes(s.head, s.dataAt);
    s.head[0] = static_cast<unsigned char>((s.head[0] & 0xF8) | p);
    const int headData = j.len < headLen - s.dataAt ? j.len : headLen - s.dataAt;
    if (headData > 0) std::memcpy(s.head + s.dataAt, j.in, static_cast<size_t>(headData));
    if (s.blocks > most) most = s.blocks;
  }
  V cy = {}, cz = {}, xy = {}, xz = {};
  for (int b = 0; b < most; ++b) {
    V py = {}, pz = {};
    for (int l = 0; l < n; ++l) {
      const Lane& s = lane[l];
      if (b >= s.blocks) continue;
      if (b < s.headEnd) {
        py[l] = LoadBe32(s.head + 8 * b);
        pz[l] = LoadBe32(s.head + 8 * b + 4);
      } else if (b < s.blocks - 1) {
        const unsigned char* src = jobs[l].in + (8 * b - s.dataAt);
        py[l] = LoadBe32(src);
        pz[l] = LoadBe32(src + 4);
      } else {
        py[l] = static_cast<uint32_t>(jobs[l].in[s.count - 1]) << 24;
        pz[l] = 0;
      }
    }
    const V my = py ^ cy, mz = pz ^ cz;
    V ey = my, ez = mz;
    EncryptWords(ey, ez, k);
    cy = ey ^ xy;
    cz = ez ^ xz;
    xy = my;
    xz = mz;
    for (int l = 0; l < n; ++l) {
      if (b >= lane[l].blocks) continue;
      unsigned char* dst = jobs[l].out + 8 * b;
      StoreBe32(dst, cy[l]);
      StoreBe32(dst + 4, cz[l]);
    }
  }
  for (int l = 0; l < n; ++l) jobs[l].outLen = 8 * lane[l].blocks;
}

template <typename V, int L>
void DecryptGroup(PaddedJob* jobs, int n, const KeyWords& k) {
  static const unsigned char kZeros[8] = {0};
  Lane lane[L];
  for (int l = 0; l < n; ++l) {
    jobs[l].ok = 0;
    if (jobs[l].len >= 16 && jobs[l].len % 8 == 0) lane[l].blocks = jobs[l].len / 8;
  }
  V cy = {}, cz = {}, xy = {}, xz = {};
  uint32_t tailBits[L] = {0};
  int most = 1;
  for (int b = 0; b < most; ++b) {
    V ly = {}, lz = {};
    for (int l = 0; l < n; ++l) {
      const unsigned char* src = b < lane[l].blocks ? jobs[l].in + 8 * b : kZeros;
      ly[l] = LoadBe32(src);
      lz[l] = LoadBe32(src + 4);
    }
    V my = ly ^ xy, mz = lz ^ xz;
    DecryptWords(my, mz, k);
    const V py = my ^ cy, pz = mz ^ cz;
    cy = ly;
    cz = lz;
    xy = my;
    xz = mz;
    for (int l = 0; l < n; ++l) {
      Lane& s = lane[l];
      if (b >= s.blocks) continue;
      PaddedJob& j = jobs[l];
      if (b == 0) {
        // The first block gives the fill count and so the data's length.
        const int p = static_cast<int>(py[l] >> 24) & 7;
        const int count = j.len - p - 10;
        if (count < 0 || count > j.outLen) {
          s.blocks = 0;
          continue;
        }
        j.outLen = count;
        s.count = count;
        s.dataAt = 3 + p;
        s.headEnd = (s.dataAt + 7) / 8;
        if (s.blocks > most) most = s.blocks;
      }
      if (b < s.headEnd) {
        StoreBe32(s.head + 8 * b, py[l]);
        StoreBe32(s.head + 8 * b + 4, pz[l]);
      } else if (b < s.blocks - 1) {
        unsigned char* dst = j.out + (8 * b - s.dataAt);
        StoreBe32(dst, py[l]);
        StoreBe32(dst + 4, pz[l]);
      } else {
        j.out[s.count - 1] = static_cast<unsigned char>(py[l] >> 24);
        tailBits[l] = (py[l] & 0x00FFFFFFu) | pz[l];
      }
    }
  }
  for (int l = 0; l < n; ++l) {
    Lane& s = lane[l];
    if (s.blocks == 0) continue;
    PaddedJob& j = jobs[l];
    const int headLen = 8 * s.headEnd;
    const int headData = s.count < headLen - s.dataAt ? s.count : headLen - s.dataAt;
    if (headData > 0) std::memcpy(j.out, s.head + s.dataAt, static_cast<size_t>(headData));
    unsigned char nonZero = 0;
    for (int i = s.dataAt + headData; i < headLen; ++i) nonZero |= s.head[i];
    j.ok = nonZero == 0 && tailBits[l] == 0 ? 1 : 0;
  }
}

}  // namespace

void PaddedEncryptMany(PaddedJob* jobs, int n, const unsigned char* key) {
  const KeyWords k = LoadKey(key);
  while (n > 0) {
    // Two chains in four lanes cost more than two chains one after the
    // other (bench/crypto: about 0.85x); one or two go alone.
    if (n <= 2) {
      for (; n > 0; ++jobs, --n) {
        PaddedEncrypt(jobs->in, jobs->len, key, jobs->out, jobs->outLen);
        jobs->ok = 1;
      }
      return;
    }
    const int g = n < kPaddedLanes ? n : kPaddedLanes;
    if (g <= 4)
      EncryptGroup<Lanes4, 4>(jobs, g, k);
    else
      EncryptGroup<Lanes8, 8>(jobs, g, k);
    jobs += g;
    n -= g;
  }
}

void PaddedDecryptMany(PaddedJob* jobs, int n, const unsigned char* key) {
  const KeyWords k = LoadKey(key);
  while (n > 0) {
    // Two chains in four lanes cost more than two chains one after the
    // other (bench/crypto: about 0.85x); one or two go alone.
    if (n <= 2) {
      for (; n > 0; ++jobs, --n) {
        jobs->ok = PaddedDecrypt(jobs->in, jobs->len, key, jobs->out, jobs->outLen);
      }
      return;
    }
    const int g = n < kPaddedLanes ? n : kPaddedLanes;
    if (g <= 4)
      DecryptGroup<Lanes4, 4>(jobs, g, k);
    else
      DecryptGroup<Lanes8, 8>(jobs, g, k);
    jobs += g;
    n -= g;
  }
}

}  // namespace cn::crypto
