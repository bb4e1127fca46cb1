// The padded chaining mode. A frame of
//   header byte (random bits 3-7, fill count p in bits 0-2), p random fill
//   bytes, 2 random salt bytes, the data, 7 zero bytes
// is chained block by block with
//   X[i] = P[i] ^ C[i-1],  C[i] = E(X[i]) ^ X[i-1]   (C[0] = X[0] = 0)
// and is never held whole: blocks are built as the walk reaches them. Only the
// first one or two blocks (header, fill, salt) and the last one (the zero
// bytes) are put together byte by byte; every block in between is loaded from
// or stored to the caller's buffer directly.
#include "crypto/cipher.h"

#include <cstring>

#include "crypto/block_core.h"
#include "crypto/random_bytes.h"

namespace cn::crypto {
namespace {

// Fill count for n data bytes: makes n + 10 + p a multiple of 8.
inline int FillCount(int n) { return (8 - ((n + 10) % 8)) % 8; }

// Running state of the chain: the previous cipher block C and the previous
// mixed block X, as big-endian words.
struct Chain {
  uint32_t cy = 0, cz = 0;
  uint32_t xy = 0, xz = 0;
};

// One encryption step: plain block (py, pz) in, cipher block written to out.
inline void EncryptStep(Chain& ch, const KeyWords& k, uint32_t py, uint32_t pz, unsigned char* out) {
  const uint32_t my = py ^ ch.cy, mz = pz ^ ch.cz;
  uint32_t ey = my, ez = mz;
  EncryptWords(ey, ez, k);
  ch.cy = ey ^ ch.xy;
  ch.cz = ez ^ ch.xz;
  ch.xy = my;
  ch.xz = mz;
  StoreBe32(out, ch.cy);
  StoreBe32(out + 4, ch.cz);
}

// One decryption step: cipher block in, plain block (py, pz) out.
inline void DecryptStep(Chain& ch, const KeyWords& k, const unsigned char* in, uint32_t& py, uint32_t& pz) {
  const uint32_t cy = LoadBe32(in), cz = LoadBe32(in + 4);
  uint32_t my = cy ^ ch.xy, mz = cz ^ ch.xz;
  DecryptWords(my, mz, k);
  py = my ^ ch.cy;
  pz = mz ^ ch.cz;
  ch.cy = cy;
  ch.cz = cz;
  ch.xy = my;
  ch.xz = mz;
}

}  // namespace

int PaddedLength(int n) {
  if (n < 0 || n > kPaddedMaxInput) return 0;
  return n + 10 + FillCount(n);
}

void PaddedEncrypt(const unsigned char* in, int n, const unsigned char* key, unsigned char* out, int& outLen) {
  outLen = 0;
  const int frameLen = PaddedLength(n);
  if (frameLen == 0) return;
  const int p = FillCount(n);
  const int dataAt = 3 + p;  // frame position of the first data byte
  const int blocks = frameLen / 8;
  const int headEnd = (dataAt + 7) / 8;  // 1 or 2 blocks hold header, fill, salt
  const int headLen = 8 * headEnd;

  // The head blocks: header, fill, salt, the first data bytes and, for a
  // short frame, zero bytes.
  unsigned char head[16] = {0};
  RandomBytes(head, dataAt);
  head[0] = static_cast<unsigned char>((head[0] & 0xF8) | p);
  const int headData = n < headLen - dataAt ? n : headLen - dataAt;
  if (headData > 0) std::memcpy(head + dataAt, in, static_cast<size_t>(headData));

  const KeyWords k = LoadKey(key);
  Chain ch;
  EncryptStep(ch, k, LoadBe32(head), LoadBe32(head + 4), out);
  if (headEnd == 2) EncryptStep(ch, k, LoadBe32(head + 8), LoadBe32(head + 12), out + 8);

  // Blocks wholly inside the data, straight from the caller's bytes.
  int b = headEnd;
  for (; b < blocks - 1; ++b) {
    const unsigned char* src = in + (8 * b - dataAt);
    EncryptStep(ch, k, LoadBe32(src), LoadBe32(src + 4), out + 8 * b);
  }
  // The data ends 7 bytes before the frame does, so a last block past the
  // head holds the last data byte and the 7 zero bytes.
  if (b < blocks) EncryptStep(ch, k, static_cast<uint32_t>(in[n - 1]) << 24, 0, out + 8 * b);
  outLen = frameLen;
}

int PaddedDecrypt(const unsigned char* in, int len, const unsigned char* key, unsigned char* out, int& outLen) {
  if (len < 16 || len % 8 != 0) return 0;
  const KeyWords k = LoadKey(key);
  Chain ch;
  uint32_t py, pz;
  DecryptStep(ch, k, in, py, pz);  // block 1 gives the fill count
  const int p = static_cast<int>(py >> 24) & 7;
  const int count = len - p - 10;
  if (count < 0 || count > outLen) return 0;
  outLen = count;

  const int dataAt = 3 + p;
  const int blocks = len / 8;
  const int headEnd = (dataAt + 7) / 8;
  const int headLen = 8 * headEnd;

  // The head blocks: header, fill and salt are skipped unchecked, data bytes
  // copied, anything after the data (a short frame) must be zero.
  unsigned char head[16];
  StoreBe32(head, py);
  StoreBe32(head + 4, pz);
  if (headEnd == 2) {
    DecryptStep(ch, k, in + 8, py, pz);
    StoreBe32(head + 8, py);
    StoreBe32(head + 12, pz);
  }
  const int headData = count < headLen - dataAt ? count : headLen - dataAt;
  if (headData > 0) std::memcpy(out, head + dataAt, static_cast<size_t>(headData));
  unsigned char nonZero = 0;
  for (int i = dataAt + headData; i < headLen; ++i) nonZero |= head[i];

  // Blocks wholly inside the data, straight to the caller's buffer.
  int b = headEnd;
  for (; b < blocks - 1; ++b) {
    DecryptStep(ch, k, in + 8 * b, py, pz);
    unsigned char* dst = out + (8 * b - dataAt);
    StoreBe32(dst, py);
    StoreBe32(dst + 4, pz);
  }
  // A last block past the head: the last data byte, then the 7 zero bytes.
  uint32_t tailBits = 0;
  if (b < blocks) {
    DecryptStep(ch, k, in + 8 * b, py, pz);
    out[count - 1] = static_cast<unsigned char>(py >> 24);
    tailBits = (py & 0x00FFFFFFu) | pz;
  }
  return nonZero == 0 && tailBits == 0 ? 1 : 0;
}

}  // namespace cn::crypto
