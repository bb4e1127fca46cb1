#pragma once
// MD5 message digest (RFC 1321): start, absorb and finish steps on a context
// the caller owns, and a one-shot form. Data may lie at any alignment.

#include <cstddef>
#include <cstdint>

namespace cn::crypto {

// Running state of one digest.
struct Md5Context {
  uint32_t state[4];         // chaining value A, B, C, D
  uint32_t count[2];         // bits absorbed so far modulo 2^64, low word first
  unsigned char buffer[64];  // bytes of the current, incomplete block
  uint32_t fill;             // bytes held in buffer, 0 to 63
};

// Clears `ctx` and sets the RFC 1321 start values.
void Md5Init(Md5Context* ctx);

// Absorbs `len` bytes of `data` into `ctx`; a length of 0 does nothing.
void Md5Update(Md5Context* ctx, const unsigned char* data, size_t len);

// Pads, writes the 16-byte digest to `out` and sets the fill count to 0. The
// context must be started again with Md5Init before reuse.
void Md5Final(unsigned char* out, Md5Context* ctx);

// One-shot digest of `len` bytes of `data` into the 16-byte `out`.
void Md5Digest(unsigned char* out, const unsigned char* data, size_t len);

}  // namespace cn::crypto
