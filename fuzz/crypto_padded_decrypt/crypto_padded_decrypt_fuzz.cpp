// PaddedDecrypt on any bytes, and the round trip through PaddedEncrypt.
// Input: 16 key bytes, one byte choosing the output capacity, then the
// ciphertext (which also serves as plaintext for the round trip). Output
// buffers are allocated at exactly their capacity so that any write past
// them is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17 || size > (1u << 20)) return 0;
  const unsigned char* key = data;
  const int len = static_cast<int>(size - 17);
  const unsigned char* body = data + 17;

  // Capacity: selector 0 gives none, 255 the ciphertext length, others a
  // length around what the ciphertext could hold.
  const unsigned sel = data[16];
  int capacity = sel == 255 ? len : sel == 0 ? 0 : len - 10 + static_cast<int>(sel % 16) - 8;
  if (capacity < 0) capacity = 0;

  std::vector<unsigned char> out(static_cast<size_t>(capacity));
  int outLen = capacity;
  const int r = cn::crypto::PaddedDecrypt(body, len, key, out.data(), outLen);
  Check(r == 0 || r == 1);
  if (r == 1) {
    Check(len % 8 == 0 && len >= 16);
    Check(outLen >= 0 && outLen <= capacity && outLen >= len - 17 && outLen <= len - 10);
    // Encrypting the plaintext again and decrypting gives it back.
    std::vector<unsigned char> again(static_cast<size_t>(cn::crypto::PaddedLength(outLen)));
    int againLen = -1;
    cn::crypto::PaddedEncrypt(out.data(), outLen, key, again.data(), againLen);
    Check(againLen == len);
    std::vector<unsigned char> back(static_cast<size_t>(outLen));
    int backLen = outLen;
    Check(cn::crypto::PaddedDecrypt(again.data(), againLen, key, back.data(), backLen) == 1);
    // An empty plaintext has no bytes to compare (and vectors of none may
    // hold null, which memcmp must not get).
    Check(backLen == outLen && (outLen == 0 || std::memcmp(back.data(), out.data(), static_cast<size_t>(outLen)) == 0));
  } else if (len % 8 != 0 || len < 16) {
    Check(outLen == capacity);  // refused at once, length untouched
  }

  // Round trip of the body as plaintext, with a capacity of exactly its length.
  std::vector<unsigned char> cipher(static_cast<size_t>(cn::crypto::PaddedLength(len)));
  int cipherLen = -1;
  cn::crypto::PaddedEncrypt(body, len, key, cipher.data(), cipherLen);
  Check(cipherLen == cn::crypto::PaddedLength(len) && cipherLen % 8 == 0 && cipherLen >= 16);
  std::vector<unsigned char> plain(static_cast<size_t>(len));
  int plainLen = len;
  Check(cn::crypto::PaddedDecrypt(cipher.data(), cipherLen, key, plain.data(), plainLen) == 1);
  Check(plainLen == len && (len == 0 || std::memcmp(plain.data(), body, static_cast<size_t>(len)) == 0));
  return 0;
}
