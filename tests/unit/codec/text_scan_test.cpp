// The byte steps that Pack, Unpack and the plain walk share, against the C
// library: the scan for a text's NUL (the first zero byte of every array
// size, wherever it lies or when there is none, also when the bytes after
// the first zero are zeros too or any other byte), and the copy of every
// length, which writes those bytes and no other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/wire_bytes.h"

namespace {

TEST(TextScan, FindsTheFirstNulAsMemchrDoes) {
  struct Fill {
    const char* name;
    char after;  // the bytes after the first zero
  } fills[] = {{"zeros_after", 0}, {"high_bytes_after", '\x80'}, {"ones_after", 1}};
  for (const Fill& fill : fills) {
    for (int room = 0; room <= 80; ++room) {
      for (int nul = -1; nul < room; ++nul) {  // -1: no NUL in the array
        // The array sits at the end of its allocation, so a read past it
        // would be caught under the address sanitizer.
        std::vector<char> b(static_cast<size_t>(room));
        for (int i = 0; i < room; ++i) b[i] = static_cast<char>(i < nul ? 'a' + i % 26 : fill.after);
        if (nul >= 0) b[nul] = 0;
        if (nul < 0) {
          for (char& c : b) c = c == 0 ? 'z' : c;
        }
        const void* m = room > 0 ? std::memchr(b.data(), 0, b.size()) : nullptr;
        const int64_t want = m ? static_cast<const char*>(m) - b.data() : -1;
        EXPECT_EQ(cn::codec::FindNul(b.data(), room), want) << fill.name << " room " << room << " nul " << nul;
      }
    }
  }
}

TEST(TextScan, CopiesEveryLengthAsMemcpyDoes) {
  for (int n = 0; n <= 140; ++n) {
    std::vector<char> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) in[i] = static_cast<char>(i * 7 + 1);
    std::vector<char> out(static_cast<size_t>(n) + 16, '\x5a'), want(out);
    if (n > 0) std::memcpy(want.data() + 8, in.data(), static_cast<size_t>(n));
    cn::codec::CopyBytes(out.data() + 8, in.data(), n);
    EXPECT_EQ(out, want) << "length " << n;
  }
}

}  // namespace
