#pragma once
// The module's cipher: a 64-bit block cipher with a 128-bit key (TEA run for
// 16 cycles on big-endian words) and the padded chaining mode that turns a
// byte string of any length into whole 8-byte blocks. Free functions with no
// state of their own; they neither allocate nor log, and may run on several
// threads at once. Buffers may lie at any alignment.

namespace cn::crypto {

// Largest data length the padded mode accepts: the padded length of anything
// longer would not fit in an int.
const int kPaddedMaxInput = 0x7FFFFFFF - 17;

// Encrypts one 8-byte block `in` under the 16-byte `key` into `out`.
// `in` and `out` may be the same buffer.
void EncryptBlock(const unsigned char* in, const unsigned char* key, unsigned char* out);

// Decrypts one 8-byte block `in` under the 16-byte `key` into `out`; undoes
// EncryptBlock. `in` and `out` may be the same buffer.
void DecryptBlock(const unsigned char* in, const unsigned char* key, unsigned char* out);

// Length of the padded ciphertext of `n` data bytes: the smallest multiple of
// 8 that is at least n + 10 (so at least 16). A length outside
// 0..kPaddedMaxInput gives 0.
int PaddedLength(int n);

// Encrypts `n` bytes of `in` under the 16-byte `key` into `out`, which must
// hold PaddedLength(n) bytes; `outLen` is set to that length (it is not read
// on entry and no capacity is checked). `in` and `out` must not overlap.
// A length outside 0..kPaddedMaxInput writes nothing and sets `outLen` to 0.
void PaddedEncrypt(const unsigned char* in, int n, const unsigned char* key, unsigned char* out, int& outLen);

// Decrypts the `len` bytes of `in` under the 16-byte `key` into `out`.
// `outLen` holds the capacity of `out` on entry and the plaintext length on
// success. Returns 1 on success, 0 on failure: a length that is not a multiple
// of 8 or below 16, or a plaintext longer than the capacity or shorter than 0
// (these leave `outLen` as it was), or a non-zero byte among the seven
// trailing bytes (this leaves `outLen` set to the plaintext length). After 0,
// treat `out` and `outLen` as undefined. `in` and `out` must not overlap.
int PaddedDecrypt(const unsigned char* in, int len, const unsigned char* key, unsigned char* out, int& outLen);

// Several independent byte strings under one key at once. Each block of the
// mode waits for the one before it, so one string keeps the processor waiting
// on each step; the chains of several strings advanced side by side give it
// independent work. Each job comes out exactly as PaddedEncrypt or
// PaddedDecrypt alone would give it (encryption takes its random bytes job by
// job, in order), with the same rules for lengths and overlap; jobs may share
// nothing but the key.
struct PaddedJob {
  const unsigned char* in;
  int len;             // bytes of `in`
  unsigned char* out;  // PaddedLength(len) bytes to encrypt into
  int outLen;          // decryption: capacity on entry; both: as outLen above
  int ok;              // decryption: what PaddedDecrypt returns; encryption: 1
};

// Chains that advance together at most (a longer list goes in groups).
const int kPaddedLanes = 8;

void PaddedEncryptMany(PaddedJob* jobs, int n, const unsigned char* key);
void PaddedDecryptMany(PaddedJob* jobs, int n, const unsigned char* key);

}  // namespace cn::crypto
