// After a refusal the codec says why in one line: the message, its library
// and the field or limit that failed, for each way a record or a body can
// be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/codec/codec_fixture.h"

namespace {

// The union has the single case 1, so the records below use selector 1. On the wire, with the text
// "hi", 'by' takes 1 byte, 'sz' 4 + 3 and 'wN' 2, which puts 'a' at wire byte 10, the position the
// expected texts name.
const char kTypes[] =
    "<struct name='P'><field name='wN' type='ushort'/><field name='a' type='uint' count='wN' max='4'/></struct>"
    "<struct name='C'><field name='x' type='uint'/></struct>"
    "<union name='U'><case id='1' name='c' type='C'/></union>"
    "<struct name='M'><field name='by' type='uchar'/><field name='sz' type='string' size='8'/>"
    "<field name='st' type='P'/><field name='bySel' type='uchar'/>"
    "<field name='u' type='U' selector='bySel'/></struct>";

// The host record of M: by at 0, sz at 1..8, st.wN at 12, st.a at 16..31,
// bySel at 32, u at 36 (40 bytes).
std::vector<char> Record(const char* text, uint16_t count, uint8_t sel) {
  std::vector<char> r(40, 0);
  // At most 8 bytes are copied, so a longer text cannot run into the fields behind the array.
  memcpy(r.data() + 1, text, strnlen(text, 8));
  // Just the count is set; the items stay 0, and a count above 4 is stored as given so that the
  // codec has to refuse it.
  memcpy(r.data() + 12, &count, 2);
  r[32] = static_cast<char>(sel);
  return r;
}

std::vector<char> Cut(std::vector<char> v, size_t n) {
  v.resize(n);
  return v;
}

TEST(CodecExplain, PackRefusalsNameTheFieldAndTheLimit) {
  CNetMsg codec;
  codectest::LoadSchema(codec, kTypes);
  // Record() writes at fixed offsets, so the compiled layout must match them before any case means
  // something.
  ASSERT_EQ(codec.FindMessage(100)->nHostSize, 40);
  std::vector<char> noNul = Record("", 1, 1);
  // Fills all eight bytes of 'sz' and leaves no place for a NUL.
  memset(noNul.data() + 1, 'x', 8);
  struct Case {
    const char* name;
    int id;
    std::vector<char> host;
    int room;
    // The whole line is compared, so a change to the wording in the codec has to be made here too.
    // Cut to 13 bytes, the record ends between the two bytes of 'wN' at 12 and 13.
    const char* want;
  } cases[] = {
      {"unknown id", 101, Record("hi", 1, 1), 256,
       "message 101 of library 1: the description has no such message (the id is not in the game's schema)"},
      {"count over its maximum", 100, Record("hi", 5, 1), 256,
       "message 100 of library 1: field 'a' has a count of 5, over its maximum of 4"},
      {"text without its end", 100, noNul, 256,
       "message 100 of library 1: text field 'sz' does not end inside its array of 8 bytes (no NUL)"},
      {"record too short", 100, Cut(Record("hi", 1, 1), 13), 256,
       "message 100 of library 1: the record ends inside field 'wN' (host byte 12); the record given is 13 bytes, 'M' "
       "is 40"},
      {"body over its room", 100, Record("hi", 4, 1), 12,
       "message 100 of library 1: the body's room of 12 bytes ends inside field 'a' (wire byte 10, 16 bytes more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly as large as the room passed on, so the sanitizers see a write beyond it.
    std::vector<char> out(static_cast<size_t>(c.room));
    int n = c.room;
    EXPECT_FALSE(codec.Pack(c.id, c.host.data(), static_cast<int>(c.host.size()), out.data(), n));
    char why[256];
    // Gets the room from the case, not n, which the refused Pack has changed.
    EXPECT_STREQ(codec.ExplainPack(c.id, c.host.data(), static_cast<int>(c.host.size()), out.data(), c.room, why,
                                   sizeof why),
                 c.want);
  }
  // A record that encodes is not blamed on a field.
  std::vector<char> good = Record("hi", 1, 1), out(256);
  int n = 256;
  ASSERT_TRUE(codec.Pack(100, good.data(), 40, out.data(), n));
  char why[256];
  // The length named must be the one Pack gave: 1 + 7 + 2 + 4 + 1 + 4 = 19 bytes for one item.
  EXPECT_EQ(std::string(codec.ExplainPack(100, good.data(), 40, out.data(), 256, why, sizeof why)),
            "message 100 of library 1: 'M' passes by the field walk (" + std::to_string(n) + " bytes)");
}

TEST(CodecExplain, UnpackRefusalsNameTheFieldAndTheLimit) {
  CNetMsg codec;
  codectest::LoadSchema(codec, kTypes);
  // Two items make a body of 23 bytes; the cases below are that body with a few bytes changed or
  // its end cut off.
  std::vector<char> good = Record("hi", 2, 1), wire(256);
  int n = 256;
  ASSERT_TRUE(codec.Pack(100, good.data(), 40, wire.data(), n));
  wire.resize(static_cast<size_t>(n));
  // by, then sz: 4-byte length 3, "hi\0", then wN ...
  std::vector<char> longText = wire;
  // Bytes 1 to 4 hold the length in big-endian order, so byte 4 is its low byte.
  longText[4] = 9;  // a length of 9 over the array of 8
  std::vector<char> noNul = wire;
  // The text lies at 5 to 7, so this replaces its NUL. The message still names wire byte 1, where
  // the field begins.
  noNul[7] = 'x';
  std::vector<char> overMax = wire;
  // 'wN' is at 8 and 9, high byte first.
  overMax[8] = 0;
  overMax[9] = 7;  // wN 7 over 4
  struct Case {
    const char* name;
    int id;
    std::vector<char> body;
    // An unknown id is explained differently from Pack: a body comes from the server, so the line
    // points at a newer schema there or at another game. Cut to 10 bytes, the body ends right
    // where the 2 * 4 bytes of 'a' should start.
    const char* want;
  } cases[] = {
      {"unknown id", 3001, wire,
       "message 3001 of library 1: the description has no such message (the server's schema is newer than this "
       "client's description, or it is another game's)"},
      {"cut short", 100, std::vector<char>(wire.begin(), wire.begin() + 10),
       "message 100 of library 1: the body of 10 bytes ends inside field 'a' (wire byte 10, 8 bytes more)"},
      {"text longer than its array", 100, longText,
       "message 100 of library 1: text field 'sz' has a length of 9, over its array of 8 bytes"},
      {"text without its NUL", 100, noNul,
       "message 100 of library 1: text field 'sz' does not end with its NUL on the wire (wire byte 1)"},
      {"count over its maximum", 100, overMax,
       "message 100 of library 1: field 'a' has a count of 7, over its maximum of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // More than the 40 bytes of M, so the refusal comes from the body and not from the room.
    std::vector<char> host(256);
    int h = 256;
    EXPECT_FALSE(codec.Unpack(c.id, c.body.data(), static_cast<int>(c.body.size()), host.data(), h));
    char why[256];
    // The room is passed as 256 again, since h no longer holds it after the refused call.
    EXPECT_STREQ(codec.ExplainUnpack(c.id, c.body.data(), static_cast<int>(c.body.size()), host.data(), 256, why,
                                     sizeof why),
                 c.want);
  }
}

}  // namespace
