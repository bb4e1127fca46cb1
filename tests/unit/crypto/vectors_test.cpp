// The cipher, the padded mode and MD5 against fixed vectors made outside the
// C++ code (tests/fixtures/crypto/make_crypto_vectors.py): these need no
// reference library, so every build checks them, whatever its system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/md5.h"
#include "crypto_vectors.inc"

namespace {

using Bytes = std::vector<unsigned char>;

// Compares block encryption, padded frames and MD5 digests with stored byte tables, and adds round
// trips whose expected result is their own input. Raw pointers and lengths, from the tables and
// from output buffers alike, are copied into vectors here so that gtest compares and prints them
// by value. The tests share no state. In the padded tests the length argument of decryption
// carries the room in and the data length out, so it is set again before another call relies on
// it.
Bytes Of(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

TEST(CipherVectors, BlocksEncryptAndDecryptAtAnyAlignmentAndInPlace) {
  for (const cryptovec::BlockCase& c : cryptovec::kBlocks) {
    SCOPED_TRACE(testing::PrintToString(Of(c.key, 16)));
    // The arrays have 7 spare bytes so that the largest offset still fits: a key at offset 7 ends
    // at byte 23, the array's full size.
    for (size_t off : {0, 1, 3, 7}) {
      unsigned char key[16 + 7], in[8 + 7], out[8 + 7];
      std::memcpy(key + off, c.key, 16);
      std::memcpy(in + off, c.plain, 8);
      cn::crypto::EncryptBlock(in + off, key + off, out + off);
      EXPECT_EQ(Of(out + off, 8), Of(c.cipher, 8)) << "offset " << off;
      // Decrypting into the input buffer puts the plain block back there, which the in-place round
      // below starts from.
      cn::crypto::DecryptBlock(out + off, key + off, in + off);
      EXPECT_EQ(Of(in + off, 8), Of(c.plain, 8)) << "offset " << off;
      // In place: the same buffer in and out.
      cn::crypto::EncryptBlock(in + off, key + off, in + off);
      EXPECT_EQ(Of(in + off, 8), Of(c.cipher, 8)) << "offset " << off;
      cn::crypto::DecryptBlock(in + off, key + off, in + off);
      EXPECT_EQ(Of(in + off, 8), Of(c.plain, 8)) << "offset " << off;
    }
  }
}

TEST(CipherVectors, PaddedFramesDecryptToTheirData) {
  for (const cryptovec::PaddedCase& c : cryptovec::kPadded) {
    SCOPED_TRACE(c.dataLen);
    ASSERT_EQ(cn::crypto::PaddedLength(c.dataLen), c.cipherLen);
    // The spare byte keeps the buffer non-empty for a frame without data, and makes the room
    // differ from the length that must come back.
    Bytes out(c.dataLen + 1, 0xEE);
    int outLen = static_cast<int>(out.size());
    ASSERT_EQ(1, cn::crypto::PaddedDecrypt(c.cipher, c.cipherLen, cryptovec::kPaddedKey, out.data(), outLen));
    ASSERT_EQ(outLen, c.dataLen);
    EXPECT_EQ(Of(out.data(), outLen), Of(c.data, c.dataLen));
    // Exactly the data's room is enough; one byte less is refused.
    outLen = c.dataLen;
    EXPECT_EQ(1, cn::crypto::PaddedDecrypt(c.cipher, c.cipherLen, cryptovec::kPaddedKey, out.data(), outLen));
    // A frame without data is left out, since one byte less would be a room of -1.
    if (c.dataLen > 0) {
      outLen = c.dataLen - 1;
      EXPECT_EQ(0, cn::crypto::PaddedDecrypt(c.cipher, c.cipherLen, cryptovec::kPaddedKey, out.data(), outLen));
      EXPECT_EQ(outLen, c.dataLen - 1) << "a refusal for room leaves the length alone";
    }
    // Another key, or one changed cipher byte, does not give the data back.
    unsigned char otherKey[16];
    std::memcpy(otherKey, cryptovec::kPaddedKey, 16);
    otherKey[15] ^= 0x01;
    outLen = static_cast<int>(out.size());
    // A wrong key may still yield a frame that passes the checks, so a refusal is not demanded;
    // only an accepted result has to differ from the data.
    if (cn::crypto::PaddedDecrypt(c.cipher, c.cipherLen, otherKey, out.data(), outLen) == 1) {
      EXPECT_NE(Of(out.data(), outLen), Of(c.data, c.dataLen));
    }
  }
}

TEST(CipherVectors, FramesWithANonZeroTrailingByteAreRefused) {
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    unsigned char out[64];
    // Set on each pass because the call may change it.
    int outLen = sizeof out;
    EXPECT_EQ(0, cn::crypto::PaddedDecrypt(cryptovec::kBadTail[k], int(sizeof cryptovec::kBadTail[k]),
                                           cryptovec::kPaddedKey, out, outLen));
  }
}

TEST(CipherVectors, PaddedRoundTripAtEveryLengthAndAlignment) {
  for (int n = 0; n <= 80; ++n) {
    SCOPED_TRACE(n);
    Bytes data(n + 3);
    for (int i = 0; i < n + 3; ++i) data[i] = static_cast<unsigned char>(i * 31 + n);
    // The offset is at most 3, which the 3 extra data bytes cover. Input and output shift in
    // opposite directions: n = 7 reads from byte 3 and writes its cipher at byte 0, while n = 4
    // reads from byte 0 and writes at byte 3.
    const size_t off = size_t(n % 4);
    Bytes cipher(cn::crypto::PaddedLength(n) + 4), cipher2(cn::crypto::PaddedLength(n));
    int len = -1, len2 = -1;
    cn::crypto::PaddedEncrypt(data.data() + off, n, cryptovec::kPaddedKey, cipher.data() + (3 - off), len);
    ASSERT_EQ(len, cn::crypto::PaddedLength(n));
    cn::crypto::PaddedEncrypt(data.data() + off, n, cryptovec::kPaddedKey, cipher2.data(), len2);
    ASSERT_EQ(len2, len);
    EXPECT_NE(Of(cipher.data() + (3 - off), len), cipher2) << "the random prefix differs";
    Bytes plain(n + 8, 0xEE);
    int plainLen = static_cast<int>(plain.size());
    ASSERT_EQ(1, cn::crypto::PaddedDecrypt(cipher.data() + (3 - off), len, cryptovec::kPaddedKey, plain.data() + 1,
                                           plainLen));
    ASSERT_EQ(plainLen, n);
    EXPECT_EQ(Of(plain.data() + 1, n), Of(data.data() + off, n));
    EXPECT_EQ(plain[0], 0xEE) << "nothing is written before the output";
  }
  // A long message, to cross many blocks between head and tail.
  Bytes big(70000);
  // Mixing in the higher byte makes neighbouring 256-byte stretches differ: byte 0 is 0 but byte
  // 256 is 1. A block put back in the wrong stretch would therefore show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i ^ (i >> 8));
  Bytes cipher(cn::crypto::PaddedLength(int(big.size())));
  int len = 0;
  cn::crypto::PaddedEncrypt(big.data(), int(big.size()), cryptovec::kPaddedKey, cipher.data(), len);
  ASSERT_EQ(len, int(cipher.size()));
  Bytes plain(big.size());
  int plainLen = int(plain.size());
  ASSERT_EQ(1, cn::crypto::PaddedDecrypt(cipher.data(), len, cryptovec::kPaddedKey, plain.data(), plainLen));
  EXPECT_EQ(plain, big);
}

// The stored digests belong to exactly these bytes, so the formula and the table have to change
// together. Values wrap at 256: byte 36 is 255 and byte 37 is 6.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

TEST(Md5Vectors, Rfc1321SuiteOneShotAndByteByByte) {
  for (const cryptovec::Md5TextCase& c : cryptovec::kRfc1321) {
    SCOPED_TRACE(c.text);
    const size_t n = std::strlen(c.text);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(c.text);
    unsigned char digest[16];
    cn::crypto::Md5Digest(digest, text, n);
    EXPECT_EQ(Of(digest, 16), Of(c.digest, 16));
    cn::crypto::Md5Context ctx;
    cn::crypto::Md5Init(&ctx);
    for (size_t i = 0; i < n; ++i) cn::crypto::Md5Update(&ctx, text + i, 1);
    // An empty update must leave the digest as it was. For an empty text it is the only update
    // between Init and Final.
    cn::crypto::Md5Update(&ctx, text, 0);
    cn::crypto::Md5Final(digest, &ctx);
    EXPECT_EQ(Of(digest, 16), Of(c.digest, 16));
  }
}

TEST(Md5Vectors, PaddingEdgesAndLongMessagesInPiecesOfAnySize) {
  for (const cryptovec::Md5LengthCase& c : cryptovec::kMd5Pattern) {
    SCOPED_TRACE(c.length);
    // One byte in front, so the data starts at an odd address.
    Bytes buf(c.length + 1, 0x5A);
    const Bytes pattern = Pattern(c.length);
    std::copy(pattern.begin(), pattern.end(), buf.begin() + 1);
    const unsigned char* data = buf.data() + 1;
    unsigned char digest[16];
    cn::crypto::Md5Digest(digest, data, c.length);
    EXPECT_EQ(Of(digest, 16), Of(c.digest, 16));
    // MD5 works on 64-byte blocks. Pieces of 63 and 65 shift the buffered remainder by one byte at
    // each call, 64 hands over whole blocks, and 1000 spans 15 blocks with 40 bytes left over.
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
      cn::crypto::Md5Context ctx;
      cn::crypto::Md5Init(&ctx);
      // The last piece is cut to what remains: 130 bytes in pieces of 63 go in as 63, 63 and 4. A
      // length of 0 makes no update at all, so Final follows Init directly.
      for (size_t at = 0; at < c.length; at += piece)
        cn::crypto::Md5Update(&ctx, data + at, std::min(piece, c.length - at));
      cn::crypto::Md5Final(digest, &ctx);
      EXPECT_EQ(Of(digest, 16), Of(c.digest, 16)) << "pieces of " << piece;
    }
  }
}

}  // namespace
