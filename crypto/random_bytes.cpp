// The padded mode's random bytes come from a cryptographic generator rather
// than the C library's rand(): rand() is never seeded by the module, so every
// process would start the same sequence and the "random" header, fill and
// salt would repeat from run to run. Nothing on the wire checks these bytes,
// so the source is ours to choose.
//
// Reading the system source for every encryption costs more than the cipher
// for short messages, so each thread runs ChaCha20 keyed from the system
// source: each refill makes a batch of keystream, takes its first 32 bytes as
// the next key (so the bytes already handed out cannot be recomputed from the
// state) and serves the rest; the key is drawn afresh from the system every
// kReseedBatches batches.
#include "crypto/random_bytes.h"
#include "crypto/test_hooks.h"

#include <cstdlib>
#include <cstring>

#include "crypto/chacha20.h"
#include "platform/platform.h"

namespace cn::crypto {
namespace {

const int kBatchBlocks = 8;
const int kBatchSize = 64 * kBatchBlocks;
const int kKeySize = 32;
const int kReseedBatches = 4096;  // 2 MiB of output

struct Generator {
  unsigned char key[kKeySize];
  unsigned char nonce[12];
  unsigned char pool[kBatchSize];
  int used = kBatchSize;
  int batchesLeft = 0;  // 0: key not drawn from the system yet
};

thread_local Generator t_gen;
thread_local RandomSource t_testSource = nullptr;
thread_local void* t_testContext = nullptr;

void Reseed(Generator& g) {
  unsigned char seed[kKeySize + 12];
  if (!cn::platform::SystemRandom(seed, sizeof seed)) {
    // No system source: mix the C library's generator into what the state
    // holds, which still gives varying bytes (all these bytes need).
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(std::rand());
    for (int i = 0; i < kKeySize; ++i) seed[i] ^= g.key[i];
  }
  std::memcpy(g.key, seed, kKeySize);
  std::memcpy(g.nonce, seed + kKeySize, 12);
  g.batchesLeft = kReseedBatches;
}

void Refill(Generator& g) {
  if (g.batchesLeft == 0) Reseed(g);
  --g.batchesLeft;
  for (int i = 0; i < kBatchBlocks; ++i) ChaCha20Block(g.key, static_cast<uint32_t>(i), g.nonce, g.pool + 64 * i);
  std::memcpy(g.key, g.pool, kKeySize);
  std::memset(g.pool, 0, kKeySize);
  g.used = kKeySize;
}

}  // namespace

void SetRandomSourceForTest(RandomSource source, void* ctx) {
  t_testSource = source;
  t_testContext = ctx;
}

void RandomBytes(unsigned char* out, int n) {
  if (n <= 0) return;
  if (t_testSource != nullptr) {
    t_testSource(out, n, t_testContext);
    return;
  }
  Generator& g = t_gen;
  if (n > kBatchSize - kKeySize) n = kBatchSize - kKeySize;
  if (kBatchSize - g.used < n) Refill(g);
  std::memcpy(out, g.pool + g.used, static_cast<size_t>(n));
  g.used += n;
}

}  // namespace cn::crypto
