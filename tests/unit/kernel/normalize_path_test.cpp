// The index form of paths.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"

namespace {

TEST(NormalizePath, SeparatorsCaseAndOneLeadingPrefix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Protocol/OV_CPROTO.bin", "protocol\\ov_cproto.bin"},
      {"/data/a.txt", "data\\a.txt"},
      {"./a/b", "a\\b"},
      {".\\A\\B", "a\\b"},
      {"//a", "\\a"},
      {"/./a", ".\\a"},  // one prefix only, never both
      {"../a", "..\\a"},
      {"a/./b/../c", "a\\.\\b\\..\\c"},  // inner components stay
      {".", "."},
      {".a", ".a"},
      {"", ""},
      {"ABCXYZ@[`{", "abcxyz@[`{"},      // only A to Z change case
      {"\xC3\x84.TXT", "\xC3\x84.txt"},  // bytes above 127 stay
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;
}

TEST(NormalizePath, LengthLimit) {
  std::string fits(PACK_NAME_MAX, 'A');
  EXPECT_EQ(NormalizePath(fits.c_str()), std::string(PACK_NAME_MAX, 'a'));
  std::string over(PACK_NAME_MAX + 1, 'A');
  EXPECT_EQ(NormalizePath(over.c_str()), "");
  EXPECT_EQ(NormalizePath(nullptr), "");
}

}  // namespace
