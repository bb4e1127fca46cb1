// The dissector's walk against the module's decoder: random bodies of a
// schema with every kind of field (counted arrays, a union with a size
// field, strings, a field newer than the cut-off, 8-byte numbers) go into a
// capture written by the server's own pcap writer; tshark's verdict on each
// body (decoded, or marked as not decoding) must be the codec's verdict. A
// table of bodies then holds the tree the walk builds, line by line with
// its nesting, and the place and reason of each failure.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/net_msg.h"
#include "tests/integration/wireshark/tshark_output.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"
#include "tools/common/hex.h"
#include "tools/protoc/protoc_cli.h"
#include "tools/refserver/pcap.h"

namespace {

const char kSchema[] = R"(<?xml version="1.0"?>
<protocol name="walk">
  <struct name="SDamage"><field name="dwTarget" type="uint"/><field name="iAmount" type="int"/></struct>
  <struct name="SNote"><field name="szText" type="string" size="12"/></struct>
  <union name="UEvent">
    <case id="default" name="stNote" type="SNote"/>
    <case id="1" name="stDamage" type="SDamage"/>
  </union>
  <struct name="SEventRec">
    <field name="byKind" type="uchar"/>
    <field name="stEvent" type="UEvent" selector="byKind" sizewidth="2"/>
  </struct>
  <struct name="SEvents">
    <field name="byCount" type="uchar"/>
    <field name="astEvents" type="SEventRec" count="byCount" max="4"/>
    <field name="tWhen" type="datetime" version="20"/>
    <field name="wTail" type="ushort"/>
  </struct>
  <struct name="SItem"><field name="dwItemId" type="uint"/><field name="szLabel" type="string" size="8"/></struct>
  <struct name="SBag">
    <field name="wCount" type="ushort"/>
    <field name="astItems" type="SItem" count="wCount" max="3"/>
    <field name="llWhen" type="longlong"/>
  </struct>
  <library id="1" name="server">
    <message id="1022" name="events" type="SEvents"/>
    <message id="1023" name="bag" type="SBag"/>
  </library>
  <library id="2" name="client">
    <message id="1022" name="events" type="SEvents"/>
    <message id="1612" name="bag" type="SBag"/>
  </library>
</protocol>
)";

// A field of every kind the walk steps through: an array of structures that
// each hold a union with its size in front (a case of a structure, one of a
// number, one newer than the cut-off), a structure whose size is written
// over a number of its parent, arrays of numbers and of bytes, fields newer
// than the cut-off (nested, and one whose count is still read), an 8-byte
// number and a string to the body's end.
const char kTreeSchema[] = R"(<?xml version="1.0"?>
<protocol name="tree">
  <struct name="SPoint">
    <field name="wX" type="ushort"/><field name="wY" type="ushort"/><field name="wZ" type="ushort" version="20"/>
  </struct>
  <struct name="SLabel"><field name="szText" type="string" size="6"/></struct>
  <union name="UShape">
    <case id="1" name="stPoint" type="SPoint"/>
    <case id="2" name="dwRadius" type="uint"/>
    <case id="3" name="stLabel" type="SLabel" version="30"/>
  </union>
  <struct name="SShape">
    <field name="byKind" type="uchar"/>
    <field name="stShape" type="UShape" selector="byKind" sizewidth="1"/>
    <field name="byAfter" type="uchar"/>
  </struct>
  <struct name="SScene">
    <field name="wLen" type="ushort"/>
    <field name="byShapes" type="uchar"/>
    <field name="astShapes" type="SShape" count="byShapes" max="3" sizewidth="1"/>
    <field name="stOrigin" type="SPoint" sizewidth="2" sizeplace="0"/>
    <field name="awMarks" type="ushort" count="2"/>
    <field name="abyRaw" type="uchar" count="3"/>
    <field name="byExtra" type="uchar"/>
    <field name="awNewer" type="ushort" count="byExtra" max="2" version="20"/>
    <field name="dwNew" type="uint" version="20"/>
    <field name="llBig" type="longlong"/>
    <field name="szTitle" type="string" size="0"/>
  </struct>
  <library id="1" name="server"><message id="1022" name="scene" type="SScene" special="clear"/></library>
  <library id="2" name="client"><message id="1022" name="scene" type="SScene" special="clear"/></library>
</protocol>
)";

// A body made of pieces that real bodies are made of, so that some decode
// and some fail at every kind of field.
std::vector<char> RandomBody(std::mt19937& rng) {
  std::vector<char> b;
  const int pieces = static_cast<int>(rng() % 9);
  for (int i = 0; i < pieces; ++i) {
    switch (rng() % 5) {
      case 0:  // a small byte: a count, a kind
        b.push_back(static_cast<char>("\x00\x01\x02\x03\x04\x05\x09\xff"[rng() % 8]));
        break;
      case 1:  // a 2-byte number or size
        b.push_back(0);
        b.push_back(static_cast<char>(rng() % 24));
        break;
      case 2: {  // a 4-byte number
        const char v = static_cast<char>(rng() % 4);
        b.insert(b.end(), {0, 0, 0, v});
        break;
      }
      case 3: {  // a string, most of them well formed
        const int n = 1 + static_cast<int>(rng() % 14);
        b.insert(b.end(), {0, 0, 0, static_cast<char>(n)});
        for (int k = 0; k + 1 < n; ++k) b.push_back(static_cast<char>('a' + rng() % 26));
        b.push_back(rng() % 4 ? 0 : 'z');
        break;
      }
      default:  // an 8-byte number
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<char>(rng() % 3));
        break;
    }
  }
  return b;
}

// A capture of packages in clear over loopback for the dissector of a
// schema, with the module's decoder's verdict on each body (by the
// schema's library 2 for what goes to the server, 1 for what comes back).
class WalkCapture {
 public:
  explicit WalkCapture(const char* prefix) : dir_(prefix) {}

  // Writes the schema, its dissector and its description, and opens the capture.
  void Open(const char* schemaText) {
    const std::string schema = dir_.File("walk.xml");
    ASSERT_TRUE(testsupport::WriteFile(schema, schemaText));
    const char* bin = std::getenv("CN_BINARY_DIR");
    testsupport::Process protoc;
    ASSERT_TRUE(protoc.Start({std::string(bin ? bin : ".") + "/tools/protoc/cn-protoc", "dissector", schema, "-o",
                              lua_},
                             dir_.File("protoc.out")));
    const int st = protoc.Wait(30000);
    ASSERT_TRUE(testsupport::ExitCode(st) == 0) << testsupport::ReadFile(dir_.File("protoc.out"));
    std::string error;
    ASSERT_TRUE(cn::tool::protoc::CompileSchemaFile(schema, -1, &desc_, nullptr, &error)) << error;
    ASSERT_TRUE(fromServer_.InitFromMemory(desc_.data(), static_cast<int>(desc_.size()), 16, 1));
    ASSERT_TRUE(toServer_.InitFromMemory(desc_.data(), static_cast<int>(desc_.size()), 16, 2));
    ASSERT_TRUE(writer_.Open(pcap_, &error)) << error;
    flow_.active = true;
    flow_.clientIp = flow_.serverIp = 0x7F000001;
    flow_.clientPort = 40001;
    flow_.serverPort = 5555;
  }

  // One package of id (head and body) in one segment; the decoder's verdict
  // on the body goes into codecOk().
  void Add(bool up, int id, const std::vector<char>& body) {
    int len = static_cast<int>(host_.size());
    codecOk_.push_back(
        (up ? toServer_ : fromServer_).Unpack(id, body.data(), static_cast<int>(body.size()), host_.data(), len));
    const uint16_t n = static_cast<uint16_t>(body.size());
    const uint16_t sum = static_cast<uint16_t>(16 ^ n ^ id);
    std::vector<unsigned char> pkg = {0,
                                      16,
                                      static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n),
                                      static_cast<unsigned char>(id >> 8),
                                      static_cast<unsigned char>(id)};
    pkg.resize(14, 0);
    pkg.push_back(static_cast<unsigned char>(sum >> 8));
    pkg.push_back(static_cast<unsigned char>(sum));
    pkg.insert(pkg.end(), body.begin(), body.end());
    writer_.Data(flow_, up, pkg.data(), pkg.size());
  }

  // Closes the capture and reads it with tshark -V and the dissector.
  void Read(std::string* text) {
    writer_.Close();
    testsupport::Process tshark;
    const std::string outPath = dir_.File("tshark.out");
    ASSERT_TRUE(tshark.Start({"tshark", "-n", "-o", "tcp.try_heuristic_first:TRUE", "-X", "lua_script:" + lua_, "-o",
                              "cn.port:5555", "-r", pcap_, "-V"},
                             outPath));
    ASSERT_GE(tshark.Wait(120000), 0);
    *text = testsupport::ReadFile(outPath);
    for (const char* bad : {"Lua Error", "tshark: Lua", "Lua: Error", "attempt to"})
      ASSERT_EQ(text->find(bad), std::string::npos) << text->substr(0, 4000);
  }

  const std::vector<bool>& codecOk() const { return codecOk_; }

 private:
  testsupport::TempDir dir_;
  const std::string lua_ = dir_.File("walk.lua"), pcap_ = dir_.File("walk.pcap");
  std::vector<char> desc_;
  CNetMsg fromServer_, toServer_;
  cn::tool::refserver::PcapWriter writer_;
  cn::tool::refserver::CaptureFlow flow_;
  std::vector<bool> codecOk_;
  std::vector<char> host_ = std::vector<char>(0xC000);
};

TEST(WiresharkWalk, VerdictsMatchTheCodecOnRandomBodies) {
  WalkCapture capture("cn-wireshark-walk");
  ASSERT_NO_FATAL_FAILURE(capture.Open(kSchema));
  std::mt19937 rng(20261218);
  const int ids[] = {1022, 1023, 1612};
  for (int i = 0; i < 2000; ++i) {
    const bool up = rng() % 2 == 0;
    const int id = ids[rng() % 3];
    std::vector<char> body = RandomBody(rng);
    if (body.empty()) body.push_back(0);  // an empty body is not encoded at all
    capture.Add(up, id, body);
  }
  std::string text;
  ASSERT_NO_FATAL_FAILURE(capture.Read(&text));
  const std::vector<bool>& codecOk = capture.codecOk();
  const wstest::Output out = wstest::ParseTshark(text, "ClientNetwork game package");
  ASSERT_EQ(out.packages.size(), codecOk.size()) << text.substr(0, 4000);
  int decoded = 0;
  for (size_t i = 0; i < codecOk.size(); ++i) {
    bool luaOk = true;
    for (const std::string& l : out.packages[i].lines)
      if (l.find("Body does not decode") != std::string::npos || l.find("is not in library") != std::string::npos)
        luaOk = false;
    EXPECT_EQ(luaOk, codecOk[i]) << "package " << i << ": " << out.packages[i].title;
    decoded += codecOk[i];
  }
  // Both verdicts are common enough for the comparison to mean something.
  EXPECT_GT(decoded, 40);
  EXPECT_GT(static_cast<int>(codecOk.size()) - decoded, 40);
}

// The bytes of hex text (spaces between the bytes).
std::vector<char> Bytes(const std::string& hex) {
  std::vector<uint8_t> b;
  std::string error;
  EXPECT_TRUE(cn::tool::FromHex(hex, &b, &error)) << error << ": " << hex;
  return std::vector<char>(b.begin(), b.end());
}

// The tree lines of pkg as tshark indents them, four spaces a level, the
// package's own lines at one level.
std::vector<std::string> TreeLines(const wstest::Output& out, const wstest::Package& pkg) {
  std::istringstream in(out.frames[pkg.frame]);
  std::vector<std::string> lines;
  bool open = false;
  for (std::string line; std::getline(in, line);) {
    const bool top = !line.empty() && line[0] != ' ';
    if (top)
      open = line == pkg.title;
    else if (open)
      lines.push_back(line);
  }
  return lines;
}

TEST(WiresharkWalk, TreesShowEveryKindOfFieldAndWhereABodyFails) {
  // Each line as tshark shows it under the body, two spaces a level from the
  // record's line (tshark indents four); a failure is the record's last line.
  const std::string kFails = "  [Expert Info (Warning/Malformed): Body does not decode: ";
  const std::string kOk =
      "0004 02 07 01 04 0007 0008 09 07 02 04 0000012c 01 00010002 000a000b 010203 00 0500000000000000 00000004 61626300";
  const std::string kTail = "000a000b 010203 00 0500000000000000 ";
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // What follows the shapes, up to the string.
  const std::vector<std::string> kAfterShapes = {"  stOrigin (SPoint)",
                                                 "    Size field: 4",
                                                 "    wX: 1",
                                                 "    wY: 2",
                                                 "    [Note: wZ: not on the wire (version 20)]",
                                                 "  awMarks (ushort[2])",
                                                 "    [0] awMarks: 10",
                                                 "    [1] awMarks: 11",
                                                 "  abyRaw: 01 02 03 [3]",
                                                 "  byExtra: 0",
                                                 "  [Note: awNewer: not on the wire (version 20)]",
                                                 "  [Note: dwNew: not on the wire (version 20)]",
                                                 "  llBig: 5"};
  const std::vector<std::string> kOkTree = with(with({"scene (SScene)",
                                                      "  wLen: 4",
                                                      "  byShapes: 2",
                                                      "  astShapes (SShape[2])",
                                                      "    [0]",
                                                      "      Size field: 7",
                                                      "      byKind: 1",
                                                      "      stShape (UShape): case stPoint",
                                                      "        Size field: 4",
                                                      "        stPoint (SPoint)",
                                                      "          wX: 7",
                                                      "          wY: 8",
                                                      "          [Note: wZ: not on the wire (version 20)]",
                                                      "      byAfter: 9",
                                                      "    [1]",
                                                      "      Size field: 7",
                                                      "      byKind: 2",
                                                      "      stShape (UShape): case dwRadius",
                                                      "        Size field: 4",
                                                      "        dwRadius: 300",
                                                      "      byAfter: 1"},
                                                     kAfterShapes),
                                                {"  szTitle: abc", "    String length: 4"});
  // The record without shapes up to its string.
  const std::vector<std::string> kNoShapes = with({"scene (SScene)", "  wLen: 4", "  byShapes: 0"}, kAfterShapes);
  const struct {
    const char* title;
    bool up;
    std::string hex;
    std::vector<std::string> tree;  // in order, each the start of a line
  } kCases[] = {
      {"every kind of field", true, kOk, kOkTree},
      {"a size beyond the fields skips the rest",
       false,
       "0006 00 00010002ffff " + kTail + "00000002 7a00",
       {"  wLen: 6", "  stOrigin (SPoint)", "    Size field: 6 (2 bytes not described, skipped)", "    wX: 1",
        "    wY: 2", "  awMarks (ushort[2])", "    [0] awMarks: 10", "  szTitle: z", "    String length: 2"}},
      {"a size below the fields steps back",
       true,
       // The union's size 2 takes the walk back into wY: byAfter is its first
       // byte, stOrigin starts at its second (the shape's size 5 ends there).
       "0004 01 05 01 02 0007 00 00 01 00 02 " + kTail + "00000001 00",
       {"  astShapes (SShape[1])", "    [0]", "      stShape (UShape): case stPoint", "        Size field: 2",
        "          wX: 7", "          wY: 0", "      byAfter: 0", "  stOrigin (SPoint)", "    Size field: 4",
        "    wX: 1", "    wY: 2", "  szTitle: ", "    String length: 1"}},
      {"union cases left out end their instance",
       false,
       "0004 02 01 03 01 09 00010002 " + kTail + "00000001 00",
       {"  byShapes: 2", "  astShapes (SShape[2])", "    [0]", "      Size field: 1", "      byKind: 3",
        "      [Note: stShape: no case for selector 3; the rest of this instance is left out]", "    [1]",
        "      Size field: 1", "      byKind: 9",
        "      [Note: stShape: no case for selector 9; the rest of this instance is left out]", "  stOrigin (SPoint)",
        "    Size field: 4", "    wX: 1", "  szTitle: ", "    String length: 1"}},
      {"no instances", true, "0004 00 00010002 " + kTail + "00000001 00",
       with(kNoShapes, {"  szTitle: ", "    String length: 1"})},
      {"bytes after the record", true, kOk + "eeee",
       with(kOkTree, {"  [Expert Info (Note/Undecoded): 2 bytes after the described record]"})},
      {"a count over its maximum",
       false,
       "0004 04",
       {"  wLen: 4", "  byShapes: 4", kFails + "count 4 of astShapes is above its limit 3 (at byte 3)]"}},
      {"the count of a field left out by version is still read",
       false,
       "0004 00 00010002 000a000b 010203 05",
       {"  abyRaw: 01 02 03 [3]", "  byExtra: 5", kFails + "count 5 of awNewer is above its limit 2 (at byte 15)]"}},
      {"a body cut in an array of numbers",
       true,
       "0004 00 00010002 000a00",
       {"  byShapes: 0", "  stOrigin (SPoint)", "    wY: 2", kFails + "awMarks needs 4 bytes, 3 left (at byte 7)]"}},
      {"a string without its NUL", false, "0004 00 00010002 " + kTail + "00000003 616263",
       with(kNoShapes, {kFails + "string szTitle does not end with NUL (at byte 23)]"})},
      {"a string longer than the body", true, "0004 00 00010002 " + kTail + "00000009 6100",
       with(kNoShapes, {kFails + "string szTitle has length 9 (room "})},
      {"a size past the body",
       false,
       "0004 01 07 01 c8 00070008 09 00010002 " + kTail + "00000001 00",
       {"  astShapes (SShape[1])", "    [0]", "      stShape (UShape): case stPoint", "        Size field: 200",
        "          wY: 8", kFails + "a size field of 200 points past the body (at byte 10)]"}},
      {"a body cut before its union's size",
       true,
       "0004 01 07 01",
       {"  astShapes (SShape[1])", "    [0]", "      byKind: 1", "      stShape (UShape): case stPoint",
        "        stPoint (SPoint)", kFails + "wX needs 2 bytes, -1 left (at byte 6)]"}},
      {"a body cut in its last string's length", true, "0004 00 00010002 " + kTail + "0000",
       with(kNoShapes, {kFails + "string szTitle has no length and text (at byte 23)]"})},
  };
  WalkCapture capture("cn-wireshark-tree");
  ASSERT_NO_FATAL_FAILURE(capture.Open(kTreeSchema));
  for (const auto& c : kCases) capture.Add(c.up, 1022, Bytes(c.hex));
  std::string text;
  ASSERT_NO_FATAL_FAILURE(capture.Read(&text));
  const std::vector<bool>& codecOk = capture.codecOk();
  const wstest::Output out = wstest::ParseTshark(text, "ClientNetwork game package");
  ASSERT_EQ(out.packages.size(), std::size(kCases)) << text.substr(0, 4000);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].title);
    const std::vector<std::string> lines = TreeLines(out, out.packages[i]);
    size_t at = 0;
    bool fails = false;
    for (const std::string& want : kCases[i].tree) {
      // Two spaces a level in the table, four from the record's line in tshark's.
      const size_t level = want.find_first_not_of(' ');
      const std::string line = std::string(8 + 2 * level, ' ') + want.substr(level);
      while (at < lines.size() && lines[at].compare(0, line.size(), line) != 0) ++at;
      ASSERT_LT(at, lines.size()) << "\"" << line << "\" not found in order in\n" << out.frames[out.packages[i].frame];
      ++at;
      fails = fails || want.find("does not decode") != std::string::npos;
    }
    if (!fails)
      for (const std::string& l : lines) EXPECT_EQ(l.find("does not decode"), std::string::npos) << l;
    // Where the dissector fails a body, so does the module's decoder.
    EXPECT_EQ(codecOk[i], !fails);
  }
}

}  // namespace
