/*
 * Runs single blocks through Crypto++'s TEA and writes the chaining around them out by hand, so
 * the two chain functions undo each other block by block.
 */
#include "tea_oracle.h"

#include <crypto++/tea.h>

namespace tea_oracle {

Block Encrypt(const Key& key, const Block& in, unsigned cycles) {
  CryptoPP::TEA::Encryption enc;
  // Crypto++ counts one TEA round as a full cycle that updates both halves, so the cycle count
  // passes through undoubled.
  enc.SetKeyWithRounds(key.data(), key.size(), static_cast<int>(cycles));
  Block out{};
  enc.ProcessBlock(in.data(), out.data());
  return out;
}

Block Decrypt(const Key& key, const Block& in, unsigned cycles) {
  CryptoPP::TEA::Decryption dec;
  dec.SetKeyWithRounds(key.data(), key.size(), static_cast<int>(cycles));
  Block out{};
  dec.ProcessBlock(in.data(), out.data());
  return out;
}

static Block Xor(const Block& a, const Block& b) {
  Block r{};
  for (int i = 0; i < 8; ++i) r[i] = a[i] ^ b[i];
  return r;
}

// C[i] = E(P[i] ^ C[i-1]) ^ X[i-1], where X is the block cipher's input; both start at zero, so
// C[0] = E(P[0]).
std::vector<unsigned char> ChainEncrypt(const Key& key, const std::vector<unsigned char>& frame) {
  std::vector<unsigned char> out(frame.size());
  Block prevC{}, prevX{};
  for (size_t off = 0; off + 8 <= frame.size(); off += 8) {
    Block p;
    for (int i = 0; i < 8; ++i) p[i] = frame[off + i];
    const Block x = Xor(p, prevC);
    const Block c = Xor(Encrypt(key, x), prevX);
    for (int i = 0; i < 8; ++i) out[off + i] = c[i];
    prevC = c;
    prevX = x;
  }
  return out;
}

std::vector<unsigned char> ChainDecrypt(const Key& key, const std::vector<unsigned char>& cipher) {
  std::vector<unsigned char> out(cipher.size());
  Block prevC{}, prevX{};
  // A partial last block is skipped and stays zero in the output: of 20 bytes, 16 are decrypted.
  for (size_t off = 0; off + 8 <= cipher.size(); off += 8) {
    Block c;
    for (int i = 0; i < 8; ++i) c[i] = cipher[off + i];
    const Block x = Decrypt(key, Xor(c, prevX));
    const Block p = Xor(x, prevC);
    for (int i = 0; i < 8; ++i) out[off + i] = p[i];
    prevC = c;
    // The next block needs X from before the XOR with prevC, not the plaintext.
    prevX = x;
  }
  return out;
}

}  // namespace tea_oracle
