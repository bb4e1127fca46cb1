// The codec's edge cases as a table: a tiny schema compiled by the compiler, a
// host record, the exact wire bytes, and the round trip back to the record.
#include "tests/unit/codec/codec_fixture.h"

namespace {

using codectest::Hex;
using codectest::ToHex;

struct PackCase {
  // Becomes the test's name, and the table's test compares it to find the row whose record is
  // built in code, so that row cannot be renamed here alone.
  const char* name;
  const char* types;
  // Fields with a version above this cut-off are left out: 16 drops a field of version 17, while 0
  // means no cut-off and keeps it.
  int version;
  // Holds the gaps that alignment leaves between fields. In short_then_int the int starts at 4,
  // and the two gap bytes are not sent. Gaps are written as 00 in rows that compare the whole
  // record, since Unpack does not restore them.
  const char* host;  // host record bytes (hex)
  const char* wire;  // expected wire bytes, or null when Pack must fail
  int outCap;        // room given to Pack (-1: 16,384)
  // Less than the whole record where Pack drops something. With three of ten shorts sent, 8 bytes
  // can match: the count, a gap byte and 3 * 2 bytes. It is 0 where the record cannot come back as
  // it was, as when a size overwrites the field 'len' that held ee ee.
  int roundTripLen;  // host bytes compared after Unpack (-1: all, 0: none)
};

// Numbers of 2 and 4 bytes go out big-endian, those of 8 bytes in host order. A string is a 4-byte
// length that counts the NUL, then the text: "abc" gives 00 00 00 04 61 62 63 00. A negative
// sizeplace reserves bytes before the instance, so -3 with width 1 gives 01 00 00 and then the
// data. A place of 0 or more writes the size over bytes already encoded, counted from the start of
// the enclosing instance. A union without a matching case ends its instance, so 'after' is not
// sent.
const PackCase kPackCases[] = {
    {"short_then_int", "<struct name='M'><field name='a' type='short'/><field name='b' type='int'/></struct>", 0,
     "34 12 00 00 04 03 02 01", "12 34 01 02 03 04", -1, -1},
    {"eight_byte_numbers_keep_host_order",
     "<struct name='M'><field name='d' type='double'/><field name='l' type='longlong'/></struct>", 0,
     "00 00 00 00 00 00 f0 3f 01 02 03 04 05 06 07 08", "00 00 00 00 00 00 f0 3f 01 02 03 04 05 06 07 08", -1, -1},
    {"ushort_uint_float_are_big_endian",
     "<struct name='M'><field name='w' type='ushort'/><field name='f' type='float'/><field name='t' type='datetime'/></struct>",
     0, "cd ab 00 00 00 00 80 3f 78 56 34 12", "ab cd 3f 80 00 00 12 34 56 78", -1, -1},
    {"string_in_16_byte_array",
     "<struct name='M'><field name='s' type='string' size='16'/><field name='b' type='uchar'/></struct>", 0,
     "61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00 07", "00 00 00 04 61 62 63 00 07", -1, -1},
    {"string_filling_its_array_fails", "<struct name='M'><field name='s' type='string' size='4'/></struct>", 0,
     "61 62 63 64", nullptr, -1, 0},
    {"count_field_takes_three_of_ten",
     "<struct name='M'><field name='c' type='uchar'/><field name='a' type='short' count='c' max='10'/></struct>", 0,
     "03 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0a 00", "03 00 01 00 02 00 03", -1, 8},
    {"count_above_maximum_fails",
     "<struct name='M'><field name='c' type='uchar'/><field name='a' type='uchar' count='c' max='2'/></struct>", 0,
     "03 01 02", nullptr, -1, 0},
    {"count_without_limit",
     "<struct name='M'><field name='c' type='ushort'/><field name='a' type='uchar' count='c'/></struct>", 0,
     "05 00 01 02 03 04 05", "00 05 01 02 03 04 05", -1, -1},
    {"negative_four_byte_count_fails",
     "<struct name='M'><field name='c' type='int'/><field name='a' type='uchar' count='c' max='4'/></struct>", 0,
     "ff ff ff ff 01 02 03 04", nullptr, -1, 0},
    {"size_prefix_of_two_bytes",
     "<struct name='S'><field name='a' type='ushort'/><field name='b' type='uint'/></struct>"
     "<struct name='M'><field name='s' type='S' sizewidth='2'/></struct>",
     0, "01 00 00 00 02 00 00 00", "00 06 00 01 00 00 00 02", -1, -1},
    {"size_prefix_per_instance",
     "<struct name='S'><field name='a' type='ushort'/><field name='b' type='uint'/></struct>"
     "<struct name='M'><field name='s' type='S' count='2' sizewidth='2'/></struct>",
     0, "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00", "00 06 00 01 00 00 00 02 00 06 00 03 00 00 00 04", -1, -1},
    {"wide_reserve_is_cleared",
     "<struct name='S'><field name='a' type='uchar'/></struct>"
     "<struct name='M'><field name='s' type='S' sizewidth='1' sizeplace='-3'/></struct>",
     0, "09", "01 00 00 09", -1, -1},
    {"size_at_place_zero_of_enclosing_instance",
     "<struct name='S'><field name='a' type='uint'/></struct>"
     "<struct name='M'><field name='len' type='ushort'/><field name='s' type='S' sizewidth='2' sizeplace='0'/></struct>",
     0, "ee ee 00 00 07 00 00 00", "00 04 00 00 00 07", -1, 0},
    {"sizeless_instances_each_get_their_own_start",
     "<struct name='T'><field name='a' type='uchar'/></struct>"
     "<struct name='S'><field name='len' type='ushort'/><field name='t' type='T' sizewidth='2' sizeplace='0'/></struct>"
     "<struct name='M'><field name='s' type='S' count='2'/></struct>",
     0, "00 00 05 00 00 00 06 00", "00 01 05 00 01 06", -1, 0},
    {"size_too_large_for_its_width_fails",
     "<struct name='S'><field name='a' type='uchar' count='300'/></struct>"
     "<struct name='M'><field name='s' type='S' sizewidth='1'/></struct>",
     0, "", nullptr, -1, 0},
    {"union_without_case_ends_the_instance",
     "<struct name='A'><field name='v' type='ushort'/></struct>"
     "<union name='U'><case id='1' name='a' type='A'/><case id='2' name='b' type='A'/></union>"
     "<struct name='M'><field name='k' type='uchar'/><field name='u' type='U' selector='k'/>"
     "<field name='after' type='uchar'/></struct>",
     0, "07 00 34 12 09 00", "07", -1, 0},
    {"union_case_by_direct_hit",
     "<struct name='A'><field name='v' type='ushort'/></struct>"
     "<union name='U'><case id='1' name='a' type='A'/><case id='2' name='b' type='A'/></union>"
     "<struct name='M'><field name='k' type='uchar'/><field name='u' type='U' selector='k'/>"
     "<field name='after' type='uchar'/></struct>",
     0, "02 00 34 12 09 00", "02 12 34 09", -1, -1},
    {"union_default_case",
     "<struct name='A'><field name='v' type='ushort'/></struct><struct name='B'><field name='v' type='uchar'/></struct>"
     "<union name='U'><case id='default' name='d' type='B'/><case id='1' name='a' type='A'/></union>"
     "<struct name='M'><field name='k' type='uchar'/><field name='u' type='U' selector='k'/></struct>",
     0, "63 00 44 00", "63 44", -1, 0},
    {"version_above_cut_off_left_out",
     "<struct name='M'><field name='a' type='uchar'/><field name='b' type='int' version='17'/></struct>", 16,
     "01 00 00 00 02 00 00 00", "01", -1, 1},
    {"version_under_no_cut_off",
     "<struct name='M'><field name='a' type='uchar'/><field name='b' type='int' version='17'/></struct>", 0,
     "01 00 00 00 02 00 00 00", "01 00 00 00 02", -1, -1},
    {"output_one_byte_short_fails",
     "<struct name='M'><field name='a' type='short'/><field name='b' type='int'/></struct>", 0,
     "34 12 00 00 04 03 02 01", nullptr, 5, 0},
    {"output_exactly_enough", "<struct name='M'><field name='a' type='short'/><field name='b' type='int'/></struct>", 0,
     "34 12 00 00 04 03 02 01", "12 34 01 02 03 04", 6, -1},
    {"empty_structure_encodes_nothing",
     "<struct name='E'/><struct name='M'><field name='a' type='uchar'/><field name='e' type='E' count='3'/>"
     "<field name='b' type='uchar'/></struct>",
     0, "01 00 00 00 02", "01 02", -1, 0},
};

class PackTable : public ::testing::TestWithParam<PackCase> {};

// Each row compiles its schema, packs the record, compares the exact bytes and, where the row
// allows it, unpacks them again. A row that must fail stops after the checks on Pack.
TEST_P(PackTable, WireBytesAndRoundTrip) {
  const PackCase& c = GetParam();
  CNetMsg codec;
  codectest::LoadSchema(codec, c.types, c.version);
  std::vector<char> host = Hex(c.host);
  // 300 bytes are one instance of S, and a one-byte size reaches no further than 255. The record
  // is made here instead of being spelled out in hex.
  if (std::string(c.name) == "size_too_large_for_its_width_fails") host.assign(300, 'x');
  // The filler shows bytes that Pack reserves but does not write: wide_reserve_is_cleared expects
  // 00 where an untouched byte would read 55.
  std::vector<char> out(16384, 0x55);
  // The buffer keeps its full size even when the row gives less room, so the number passed is the
  // limit under test: 5 fails for a 6-byte body and 6 succeeds.
  int n = c.outCap < 0 ? 16384 : c.outCap;
  const bool ok = codec.Pack(100, host.data(), static_cast<int>(host.size()), out.data(), n);
  if (!c.wire) {
    EXPECT_FALSE(ok);
    // A refused Pack also sets the length to 0, so a caller that looks only at the length sees no
    // body.
    EXPECT_EQ(n, 0);
    return;
  }
  ASSERT_TRUE(ok);
  // Comparing as text covers the length as well, because n decides how much is printed, and a
  // mismatch shows up as readable hex.
  EXPECT_EQ(ToHex(out.data(), n), ToHex(Hex(c.wire).data(), static_cast<int>(Hex(c.wire).size())));
  if (c.roundTripLen == 0) return;
  // Zero-filled, so that gaps and the unused tail of a string array match the 00 bytes of the host
  // row.
  std::vector<char> back(host.size() + 64, 0);
  int m = static_cast<int>(back.size());
  ASSERT_TRUE(codec.Unpack(100, out.data(), n, back.data(), m));
  const int cmp = c.roundTripLen < 0 ? static_cast<int>(host.size()) : c.roundTripLen;
  EXPECT_EQ(ToHex(back.data(), cmp), ToHex(host.data(), cmp));
}

// GoogleTest needs a unique name for each row, made of letters, digits and underscores, which is
// why the rows are named like identifiers.
INSTANTIATE_TEST_SUITE_P(Codec, PackTable, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& i) { return std::string(i.param.name); });

struct UnpackCase {
  const char* name;
  const char* types;
  int version;
  const char* wire;
  // Both the size of the buffer and the room passed to Unpack; 7 is one byte short for the 8-byte
  // record of short and int.
  int hostCap;
  // An ee in the expected bytes means that Unpack must leave this byte alone. Rows often run one
  // byte past the record to catch a write behind its end.
  const char* host;  // expected host bytes from offset 0 (buffer prefilled with ee), or null: must fail
  // Not the number of bytes written. An empty text writes one byte but counts its whole array of
  // 16, while an array with a count field counts the items present: 2 + 2 * 2 = 6 for two of four
  // ushorts.
  int hostLen;       // expected produced length
};

// The length on the wire must lie between 1 and 16, since it counts the NUL, and the last byte it
// covers must be that NUL.
const char* kText16 = "<struct name='M'><field name='s' type='string' size='16'/></struct>";
// The field 'z' behind the sized structure shows where reading goes on. A size of 8 over fields of
// 6 bytes skips aa bb, so 'z' must read 07.
const char* kSized =
    "<struct name='S'><field name='a' type='ushort'/><field name='b' type='uint'/></struct>"
    "<struct name='M'><field name='s' type='S' sizewidth='2'/><field name='z' type='uchar'/></struct>";

// A field left out by the cut-off is cleared in the host record rather than left as it was: four
// bytes for an int, the whole array for a string of size 4, one byte for a string of size 0. The
// gap before the int keeps its ee. The maximum of a count is checked even when the counted array
// is left out, so 5 over 4 fails under cut-off 16.
const UnpackCase kUnpackCases[] = {
    {"short_then_int", "<struct name='M'><field name='a' type='short'/><field name='b' type='int'/></struct>", 0,
     "12 34 01 02 03 04", 16, "34 12 ee ee 04 03 02 01 ee", 8},
    {"text_leaves_the_rest_untouched", kText16, 0, "00 00 00 04 61 62 63 00", 32,
     "61 62 63 00 ee ee ee ee ee ee ee ee ee ee ee ee ee", 16},
    {"length_prefix_zero_fails", kText16, 0, "00 00 00 00 00", 32, nullptr, 0},
    {"last_byte_not_nul_fails", kText16, 0, "00 00 00 04 61 62 63 64", 32, nullptr, 0},
    {"length_above_array_fails", kText16, 0, "00 00 00 11 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 00", 32,
     nullptr, 0},
    {"length_past_body_fails", kText16, 0, "00 00 00 08 61 62 00", 32, nullptr, 0},
    {"empty_text", kText16, 0, "00 00 00 01 00", 32, "00 ee", 16},
    {"one_byte_not_nul_fails", kText16, 0, "00 00 00 01 41", 32, nullptr, 0},
    {"missing_length_fails", kText16, 0, "00 00 00 01", 32, nullptr, 0},
    {"size_prefix_skips_unread_bytes", kSized, 0, "00 08 00 01 00 00 00 02 aa bb 07", 16, "01 00 ee ee 02 00 00 00 07",
     9},
    {"size_prefix_past_body_fails", kSized, 0, "00 09 00 01 00 00 00 02 aa bb", 16, nullptr, 0},
    {"clears_int_newer_than_cut_off",
     "<struct name='M'><field name='a' type='uchar'/><field name='b' type='int' version='17'/>"
     "<field name='c' type='uchar'/></struct>",
     16, "05 06", 16, "05 ee ee ee 00 00 00 00 06", 9},
    {"clears_string_array_newer_than_cut_off",
     "<struct name='M'><field name='s' type='string' size='4' version='17'/><field name='c' type='uchar'/></struct>",
     16, "06", 16, "00 00 00 00 06", 5},
    {"clears_one_byte_of_open_string",
     "<struct name='M'><field name='c' type='uchar'/><field name='s' type='string' size='0' version='17'/></struct>",
     16, "06", 16, "06 00 ee", 1},
    {"count_above_maximum_fails_even_when_left_out",
     "<struct name='M'><field name='c' type='uchar'/><field name='a' type='uchar' count='c' max='4' version='17'/></struct>",
     16, "05", 16, nullptr, 0},
    {"body_shorter_than_fixed_part_fails",
     "<struct name='M'><field name='a' type='short'/><field name='b' type='int'/></struct>", 0, "12 34 01 02 03", 16,
     nullptr, 0},
    {"host_buffer_too_small_fails",
     "<struct name='M'><field name='a' type='short'/><field name='b' type='int'/></struct>", 0, "12 34 01 02 03 04", 7,
     nullptr, 0},
    {"count_from_decoded_field",
     "<struct name='M'><field name='c' type='uchar'/><field name='a' type='ushort' count='c' max='4'/></struct>", 0,
     "02 00 01 00 02", 16, "02 ee 01 00 02 00 ee", 6},
};

class UnpackTable : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackTable, HostBytes) {
  const UnpackCase& c = GetParam();
  CNetMsg codec;
  codectest::LoadSchema(codec, c.types, c.version);
  const std::vector<char> wire = Hex(c.wire);
  // Filled with ee rather than 0, so that a cleared byte can be told from an untouched one.
  std::vector<char> host(c.hostCap, static_cast<char>(0xee));
  int n = c.hostCap;
  const bool ok = codec.Unpack(100, wire.data(), static_cast<int>(wire.size()), host.data(), n);
  if (!c.host) {
    EXPECT_FALSE(ok);
    // After a failure only the length is checked; what the host buffer holds by then is left open.
    EXPECT_EQ(n, 0);
    return;
  }
  ASSERT_TRUE(ok);
  const std::vector<char> want = Hex(c.host);
  // As many bytes as the row spells out, which may be more than n, to cover the byte behind the
  // record.
  EXPECT_EQ(ToHex(host.data(), static_cast<int>(want.size())), ToHex(want.data(), static_cast<int>(want.size())));
  EXPECT_EQ(n, c.hostLen);
}

INSTANTIATE_TEST_SUITE_P(Codec, UnpackTable, ::testing::ValuesIn(kUnpackCases),
                         [](const ::testing::TestParamInfo<UnpackCase>& i) { return std::string(i.param.name); });

// Structures nested inside each other below the message, levels deep.
std::string Nested(int levels) {
  // The innermost structure holds the one real byte; each further level wraps the one before it,
  // so a type is declared ahead of its use.
  std::string s = "<struct name='L0'><field name='v' type='uchar'/></struct>";
  for (int i = 1; i <= levels; ++i)
    s += "<struct name='L" + std::to_string(i) + "'><field name='c' type='L" + std::to_string(i - 1) + "'/></struct>";
  // M wraps the outermost level. Nested(30) therefore puts the 31 structures L30 to L0 below the
  // message.
  return s + "<struct name='M'><field name='c' type='L" + std::to_string(levels) + "'/></struct>";
}

// 31 structures below the message pass in both directions and 32 fail in both, so Pack and Unpack
// share one limit.
TEST(CodecDepth, ThirtyOneLevelsBelowTheMessageAndNotOneMore) {
  for (int levels : {31, 32}) {
    // Nested(levels - 1) puts L(levels-1) .. L0 below the message: levels frames.
    const int frames = levels;
    CNetMsg codec;
    codectest::LoadSchema(codec, Nested(levels - 1));
    // No level adds a gap or a size, so the record and the body are a single byte at either depth,
    // and the depth is the one thing that changes.
    char host[1] = {0x2a};
    char out[8];
    int n = sizeof out;
    EXPECT_EQ(codec.Pack(100, host, 1, out, n), frames <= 31) << levels;
    int m = 1;
    // The body is written out here rather than taken from Pack, which gives none at 32 levels.
    EXPECT_EQ(codec.Unpack(100, "\x2a", 1, host, m), frames <= 31) << levels;
  }
}

}  // namespace
