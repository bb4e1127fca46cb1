#pragma once
// The independent reference for the block cipher and the chaining mode in
// these tests: Crypto++'s TEA, which takes its number of cycles as a
// parameter and reads key and block words in big-endian order.
//
// How the module's cipher relates to it: the module runs TEA for 16 cycles
// (the published algorithm runs 32); the sum starts at 0 and grows by
// 0x9E3779B9 before each cycle, y (bytes 0-3) is updated from z with k0, k1,
// then z from y with k2, k3, exactly as in the published TEA; decryption
// starts from 16 x 0x9E3779B9. Crypto++ reads the key words k0..k3 from key
// bytes 0-3 .. 12-15 and the block words from bytes 0-3 and 4-7, both
// big-endian, which is the module's byte order too. So Crypto++ set to 16
// rounds (its "rounds" count TEA cycles: each updates both halves) is the
// module's block cipher byte for byte, with no swapping around it.

#include <array>
#include <cstdint>
#include <vector>

namespace tea_oracle {

using Block = std::array<unsigned char, 8>;
using Key = std::array<unsigned char, 16>;

// Crypto++ TEA encryption / decryption of one block with `cycles` cycles.
Block Encrypt(const Key& key, const Block& in, unsigned cycles = 16);
Block Decrypt(const Key& key, const Block& in, unsigned cycles = 16);

// Chains a whole plain frame (length a multiple of 8) with the module's mode,
// X[i] = P[i] ^ C[i-1], C[i] = E(X[i]) ^ X[i-1], using Crypto++ for E.
std::vector<unsigned char> ChainEncrypt(const Key& key, const std::vector<unsigned char>& frame);

// Undoes ChainEncrypt: the plain frame of a ciphertext (length a multiple of 8).
std::vector<unsigned char> ChainDecrypt(const Key& key, const std::vector<unsigned char>& cipher);

}  // namespace tea_oracle
