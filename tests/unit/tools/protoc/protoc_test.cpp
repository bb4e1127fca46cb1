// The description compiler: schema errors with file and line, the header's
// layout checked by a real C++ compiler, dump, and encode/decode round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "codec/net_msg.h"
#include "tests/support/process.h"
#include "tools/protoc/protoc_cli.h"
#include "tests/support/test_os.h"

namespace {

// Wraps the body in a protocol element and compiles it as "s.xml". The result is empty on success
// and the compiler's error text on failure, so one string tells both outcomes apart. A null desc
// or header falls back to a local buffer, which lets a caller that only wants the error pass
// nothing more.
std::string Compile(const std::string& body, std::vector<char>* desc = nullptr, std::string* header = nullptr) {
  std::vector<char> d;
  std::string h, error;
  const std::string text = "<protocol name='t'>\n" + body + "\n</protocol>\n";
  if (cn::tool::protoc::CompileSchemaText(text, "s.xml", -1, desc ? desc : &d, header ? header : &h, &error)) return "";
  return error;
}

TEST(Protoc, SchemaErrorsNameFileLineAndCause) {
  // A library that uses struct M, so that each schema has a message and the fault under test is
  // the one reported. It holds no newline and is appended at the end, so it does not shift the
  // lines counted before it.
  const std::string lib = "<library id='1'><message id='1' type='M'/></library>";
  struct {
    const char* name;
    std::string body;
    const char* want;
  } cases[] = {
      {"unknown_type", "<struct name='M'>\n<field name='iA' type='integer'/></struct>" + lib,
       "s.xml:3:1: unknown type 'integer'"},
      {"count_after_array",
       "<struct name='M'>\n<field name='aiV' type='int' count='wN' max='4'/>\n<field name='wN' type='ushort'/></struct>" +
           lib,
       "s.xml:3:1: count field 'wN' is declared after 'aiV'"},
      {"duplicate_message_id",
       "<struct name='M'/><library id='1'>\n<message id='1' type='M'/>\n<message id='1' type='M'/></library>",
       "s.xml:4:10: duplicate message id 1"},
      {"duplicate_case_id",
       "<struct name='A'/><union name='U'>\n<case id='1' name='stA' type='A'/>\n<case id='1' name='stB' type='A'/>"
       "</union><struct name='M'/>" +
           lib,
       "s.xml:4:1: duplicate case id 1"},
      {"prefix_contradicts_type", "<struct name='M'>\n<field name='dwCount' type='ushort'/></struct>" + lib,
       "s.xml:3:1: field name 'dwCount' does not start with 'w'"},
      {"union_without_selector",
       "<struct name='A'/><union name='U'><case id='1' name='stA' type='A'/></union>"
       "<struct name='M'>\n<field name='stU' type='U'/></struct>" +
           lib,
       "s.xml:3:1: union field 'stU' needs selector"},
      {"type_holds_itself", "<struct name='M'>\n<field name='stM' type='M'/></struct>" + lib,
       "s.xml:2:1: type 'M' contains itself"},
      {"string_without_size", "<struct name='M'>\n<field name='szA' type='string'/></struct>" + lib,
       "s.xml:3:1: string 'szA' needs size="},
      {"bad_width", "<struct name='A'/><struct name='M'>\n<field name='stA' type='A' sizewidth='3'/></struct>" + lib,
       "s.xml:3:28: sizewidth of 'stA' must be 0, 1, 2 or 4"},
      {"xml_error", "<struct name='M'>\n<field name='iA' type='int'></struct>" + lib,
       "s.xml:3:29: XML: the end tag </struct> does not match <field>, opened at line 3 column 1"},
  };
  for (const auto& c : cases) {
    const std::string err = Compile(c.body);
    // A schema that is wrongly accepted fails here too: Compile then returns an empty string, in
    // which the wanted text cannot be found.
    EXPECT_NE(err.find(c.want), std::string::npos) << c.name << ": " << err;
  }
}

// Names are kept whole in the description's name arrays: 31 characters for
// the protocol, 23 for types and libraries, 63 for fields, cases and messages.
// One character more is a schema error at the name's line and column, not a
// cut name.
TEST(Protoc, NamesFitTheirArraysOrAreErrors) {
  const std::string tail = "\n</protocol>\n";
  struct {
    const char* what;
    size_t max;
    // The attribute starts after the tag name and whatever precedes it. For a case that is 6
    // characters of tag and space plus 7 for the id attribute and its space, which gives column
    // 14. Changing the text of a schema below means counting again.
    int line, column;  // of the name attribute
    // Builds a schema that is valid apart from the length of the name put into it, so the name's
    // length alone decides between success and failure.
    std::function<std::string(const std::string&)> schema;
  } cases[] = {
      {"protocol", 31, 1, 11,
       [&](const std::string& n) {
         return "<protocol name='" + n + "'>\n<struct name='M'/><library id='1'><message id='1' type='M'/></library>" +
                tail;
       }},
      {"type", 23, 2, 9,
       [&](const std::string& n) {
         // The message refers to the struct by the same generated name; otherwise the schema would
         // fail on an unknown type even at the permitted length.
         return "<protocol name='t'>\n<struct name='" + n + "'/>\n<library id='1'><message id='1' type='" + n +
                "'/></library>" + tail;
       }},
      {"field", 63, 3, 8,
       [&](const std::string& n) {
         // Prefix checking is turned off because the generated name starts with "N", which is not
         // a type prefix; with it on, the error could be about the prefix instead of the length.
         return "<protocol name='t' prefixes='off'>\n<struct name='M'>\n<field name='" + n +
                "' type='int'/></struct>\n<library id='1'><message id='1' type='M'/></library>" + tail;
       }},
      {"case", 63, 4, 14,
       [&](const std::string& n) {
         // The union is used in M with a selector field declared before it, since a union field
         // without a selector is an error of its own.
         return "<protocol name='t' prefixes='off'>\n<struct name='A'/>\n<union name='U'>\n<case id='1' name='" + n +
                "' type='A'/></union>\n<struct name='M'><field name='k' type='uchar'/><field name='u' type='U' "
                "selector='k'/></struct>\n<library id='1'><message id='1' type='M'/></library>" +
                tail;
       }},
      {"library", 23, 3, 17,
       [&](const std::string& n) {
         return "<protocol name='t'>\n<struct name='M'/>\n<library id='1' name='" + n +
                "'><message id='1' type='M'/></library>" + tail;
       }},
      {"message", 63, 4, 17,
       [&](const std::string& n) {
         return "<protocol name='t'>\n<struct name='M'/>\n<library id='1'>\n<message id='1' name='" + n +
                "' type='M'/></library>" + tail;
       }},
  };
  for (const auto& c : cases) {
    // Tests both sides of each limit: for a type, 23 characters must compile and 24 must be
    // refused.
    for (size_t len : {c.max, c.max + 1}) {
      // One "N" and len - 1 letters "a" give a name of exactly len characters.
      const std::string name = "N" + std::string(len - 1, 'a');
      std::vector<char> desc;
      std::string header, error;
      const bool ok = cn::tool::protoc::CompileSchemaText(c.schema(name), "s.xml", -1, &desc, &header, &error);
      if (len == c.max) {
        ASSERT_TRUE(ok) << c.what << ": " << error;
        // The whole name and its NUL are in the description.
        const std::string whole = name + '\0';
        // Searching with the terminating NUL is what proves that nothing was lost at the end: a
        // name cut by one character would not match.
        EXPECT_NE(std::search(desc.begin(), desc.end(), whole.begin(), whole.end()), desc.end()) << c.what;
      } else {
        EXPECT_FALSE(ok) << c.what;
        // For a type name of 24 characters this becomes "s.xml:2:9: type name 'Naa...' has 24
        // characters; the description holds at most 23", with the name written in full.
        const std::string want = "s.xml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + c.what +
                                 " name '" + name + "' has " + std::to_string(len) +
                                 " characters; the description holds at most " + std::to_string(c.max);
        EXPECT_NE(error.find(want), std::string::npos) << c.what << ": " << error;
      }
    }
  }
}

// Generates the header from the sample schema for pack 0 and pack 1 and has g++ compile a file
// that includes it. The program is never linked or run, so only what the compiler itself rejects
// can fail the test. Without g++ the test is skipped, but CN_SOURCE_DIR must be set.
TEST(Protoc, HeaderLayoutHoldsInARealCompiler) {
  if (!testsupport::HaveProgram("g++")) GTEST_SKIP() << "g++ not installed";
  const char* src = std::getenv("CN_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  testsupport::TempDir dir;
  for (int pack : {0, 1}) {
    std::vector<char> desc;
    std::string header, error;
    ASSERT_TRUE(cn::tool::protoc::CompileSchemaFile(std::string(src) + "/examples/game.xml", pack, &desc, &header,
                                                    &error))
        << error;
    ASSERT_TRUE(testsupport::WriteFile(dir.File("game.h"), header));
    ASSERT_TRUE(testsupport::WriteFile(dir.File("use.cpp"), "#include \"game.h\"\nint main() { return 0; }\n"));
    // With -Werror a mere warning in the generated header fails as well. The compiler's messages
    // go to a log file, which is shown when the exit status is not 0.
    const std::string cmd = "g++ -std=c++17 -Wall -Werror -fsyntax-only " + dir.File("use.cpp") + " 2>" +
                            dir.File("log");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << testsupport::ReadFile(dir.File("log"));
  }
}

// Packs the same two values from two host layouts and expects identical wire bytes. With pack 0
// the uint is aligned to offset 4 and the struct takes 8 bytes; with pack 1 it follows the uchar
// at offset 1 and the struct takes 5.
TEST(Protoc, PackingChangesHostOffsetsNotWire) {
  const std::string body =
      "<struct name='M'><field name='byA' type='uchar'/><field name='dwB' type='uint'/></struct>"
      "<library id='1'><message id='1' type='M'/></library>";
  const std::string text = "<protocol name='t'>" + body + "</protocol>";
  for (int pack : {0, 1}) {
    std::vector<char> desc;
    std::string error;
    ASSERT_TRUE(cn::tool::protoc::CompileSchemaText(text, "s.xml", pack, &desc, nullptr, &error)) << error;
    CNetMsg codec;
    ASSERT_TRUE(codec.InitFromMemory(desc.data(), static_cast<int>(desc.size()), 0, 1));
    const char natural[8] = {7, 0, 0, 0, 1, 2, 3, 4};
    const char packed[5] = {7, 1, 2, 3, 4};
    char out[8];
    // Passed in as the room in out and read back as the number of bytes written, so it has to be
    // set again before each Pack.
    int n = sizeof out;
    ASSERT_TRUE(codec.Pack(1, pack ? packed : natural, pack ? 5 : 8, out, n));
    // The host bytes 1, 2, 3, 4 are 0x04030201 on a little-endian machine and go out high byte
    // first as 04 03 02 01, after the 07. The three padding bytes of the natural layout are not
    // sent. The length 5 is explicit on both sides so the comparison is by bytes, not up to a NUL.
    EXPECT_EQ(std::string(out, n), std::string("\x07\x04\x03\x02\x01", 5)) << pack;
  }
}

// Runs the command line in-process against a description compiled from the sample schema. Each
// test gets its own fixture object and so its own temporary folder and a freshly compiled
// description; if that compile fails, the test body does not run.
class ProtocCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("CN_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    schema_ = std::string(src) + "/examples/game.xml";
    desc_ = dir_.File("d.bin");
    ASSERT_EQ(Run({"compile", schema_, "-o", desc_, "--header", dir_.File("g.h")}), 0) << err_.str();
  }
  // Returns the exit status of one command. Both streams are emptied first, so out_ and err_ hold
  // the output of the latest command only; a test that needs earlier output must copy it before
  // the next call.
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return cn::tool::protoc::RunProtoc(args, out_, err_);
  }
  testsupport::TempDir dir_;
  std::string schema_, desc_;
  std::ostringstream out_, err_;
};

TEST_F(ProtocCli, DumpNamesLibrariesMessagesAndFields) {
  ASSERT_EQ(Run({"dump", desc_}), 0);
  // Looks for fragments rather than the whole dump, so their order and the lines around them are
  // free to change. The SItem line ties an array to its layout: 32 elements of 24 bytes from host
  // offset 8, with the number in use held in 2 bytes at offset 4.
  for (const char* want : {"library 1 \"server\"", "message 1028 \"game_key\": SGameKey", "case default SNote stNote",
                           "SItem astItems: host offset 8, count 32, element 24, count field at 4 width 2",
                           "message 1006 \"logout\": no body", "datetime tWhen", "version 12"})
    EXPECT_NE(out_.str().find(want), std::string::npos) << want << "\n" << out_.str();
}

// Encodes JSON to a file, decodes that file, then decodes the same message from handwritten bytes.
// The last step pins the wire format itself, which a round trip alone would not do if encoder and
// decoder changed together.
TEST_F(ProtocCli, EncodeDecodeRoundTrip) {
  const std::string body =
      "{\"byCount\":2,\"astEvents\":[{\"byKind\":1,\"stEvent\":{\"stDamage\":{\"dwTarget\":5,\"iAmount\":-3}}},"
      "{\"byKind\":9,\"stEvent\":{\"stNote\":{\"szText\":\"hi\"}}}],\"tWhen\":77}";
  ASSERT_TRUE(testsupport::WriteFile(dir_.File("b.json"), body));
  ASSERT_EQ(Run({"encode", desc_, "1", "1003", dir_.File("b.json"), "-o", dir_.File("b.bin")}), 0) << err_.str();
  ASSERT_EQ(Run({"decode", desc_, "1", "1003", dir_.File("b.bin")}), 0) << err_.str();
  // Copied because the next Run empties out_.
  const std::string json = out_.str();
  for (const char* want : {"\"iAmount\": -3", "\"szText\": \"hi\"", "\"tWhen\": 77", "\"byKind\": 9"})
    EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
  // The bytes are: count 02; kind 01, length 00 08, then 5 and -3 as four bytes each; kind 09,
  // length 00 07, then the text length 3 and "hi" with its NUL; and last 77 as 00 00 00 4d. A
  // union value is thus preceded by its size in bytes, here 4 + 4 and 4 + 3.
  ASSERT_EQ(Run({"decode", desc_, "1", "1003", "--hex",
                 "02 01 00 08 00 00 00 05 ff ff ff fd 09 00 07 00 00 00 03 68 69 00 00 00 00 4d"}),
            0);
  EXPECT_EQ(out_.str(), json);
}

// Exit statuses are part of the contract: 1 when a command refuses its input, 2 for an unknown
// command, 0 for help.
TEST_F(ProtocCli, BadInputGivesOneLineAndNonZero) {
  // The one byte is an element count of 5, and no elements follow it.
  EXPECT_EQ(Run({"decode", desc_, "1", "1003", "--hex", "05"}), 1);
  EXPECT_NE(err_.str().find("does not decode"), std::string::npos);
  // A text field with bytes that are not UTF-8 (found by fuzzing: the JSON
  // writer threw and the tool died).
  EXPECT_EQ(Run({"decode", desc_, "1", "1000", "--hex", "02 00 00 00 07 00 00 00 03 c1 c1 00"}), 1);
  // The text length 3 matches the bytes c1 c1 00, so the body is not short. The refusal is about
  // the text itself, since c1 can never occur in UTF-8.
  EXPECT_NE(err_.str().find("not UTF-8"), std::string::npos) << err_.str();
  EXPECT_EQ(Run({"encode", desc_, "3", "1"}), 1);
  EXPECT_EQ(Run({"frobnicate"}), 2);
  // dump takes a compiled description, so the XML schema it came from is refused.
  EXPECT_EQ(Run({"dump", schema_}), 1);
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_.str().find("example"), std::string::npos);
}

// compile prints a warning for a message on a special id in the compiler's
// form and exits 0; --strict fails on it; -I finds an include elsewhere.
TEST_F(ProtocCli, WarningsOnStandardErrorStrictFailsIncludePathFinds) {
  const char* src = std::getenv("CN_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  // Written to the temporary folder, away from the examples folder that holds base.xml, so the
  // include cannot be found until -I names that folder.
  const std::string schema = dir_.File("mine.xml");
  ASSERT_TRUE(
      testsupport::WriteFile(schema,
                             "<protocol name='mine'>\n<include file='base.xml'/>\n"
                             "<struct name='SSecret'><field name='szPassword' type='string' size='32'/></struct>\n"
                             "<library id='2'>\n  <message id='1022' name='secret' type='SSecret'/>\n"
                             "</library>\n</protocol>\n"));
  const std::string out = dir_.File("mine.bin");
  // Not beside the schema: the error names each path tried.
  EXPECT_EQ(Run({"compile", schema, "-o", out}), 1);
  // The position 2:10 is the file attribute of the include. The folder of the schema is the first
  // place listed, and the comma after it shows that more follow.
  EXPECT_NE(err_.str().find(schema + ":2:10: included file '" + dir_.File("base.xml") +
                            "' cannot be read (looked for at " + dir_.File("base.xml") + ", "),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("share/ClientNetwork/base.xml; add the folder that holds it with -I DIR)"),
            std::string::npos)
      << err_.str();
  const std::string examples = std::string(src) + "/examples";
  EXPECT_EQ(Run({"compile", schema, "-o", out, "-I", examples}), 0) << err_.str();
  // Compares all of standard error, so one extra line would fail. Position 5:3 is the message tag,
  // indented by two spaces on the fifth line of the schema.
  EXPECT_EQ(err_.str(), schema +
                            ":5:3: warning: message 1022 'secret' of library 2 is sent in clear: the connection does "
                            "not encrypt what the client sends on id 1022, so anyone on the way reads its body; give "
                            "it another id, or mark it special=\"clear\" if that is meant\n");
  EXPECT_TRUE(testsupport::PathExists(out));
  // Writes to a name not used before, so the check below that no file exists cannot be confused by
  // the output of the earlier successful compile.
  EXPECT_EQ(Run({"compile", schema, "-o", dir_.File("strict.bin"), "-I", examples, "--strict"}), 1);
  // Under --strict the position is followed directly by the message, without the word "warning".
  EXPECT_NE(err_.str().find(schema + ":5:3: message 1022 'secret' of library 2 is sent in clear"), std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("(an error under --strict)"), std::string::npos) << err_.str();
  EXPECT_FALSE(testsupport::PathExists(dir_.File("strict.bin")));
  // The sample schema is marked: no warning.
  EXPECT_EQ(Run({"compile", schema_, "-o", dir_.File("game.bin"), "--strict"}), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
}

// encode refuses a count that does not match the elements given, and a
// refusal of the codec or a body that does not decode names the field.
TEST_F(ProtocCli, EncodeAndDecodeRefusalsNameTheField) {
  // One command and its expected result. In the encode cases an absent count reads as 0, and a
  // count of 33 is refused for exceeding 32 even though no elements are given. In the decode
  // cases, "05" ends where the first element's byKind should be, at wire byte 1; the text length 9
  // at wire byte 5 occupies four bytes and leaves only 3 of the 12 for the text.
  struct Case {
    std::vector<std::string> args;
    std::string json;  // the body given on standard input, for encode
    std::string want;  // the one error line
  } cases[] = {
      {{"encode", desc_, "1", "1002"},
       "{\"wCount\":2,\"astItems\":[{\"dwItemId\":1}]}",
       "field 'astItems' is given 1 element but its count field 'wCount' is 2; give as many elements as the count"},
      {{"encode", desc_, "1", "1002"},
       "{\"astItems\":[{\"dwItemId\":1}]}",
       "field 'astItems' is given 1 element but its count field 'wCount' is 0; give as many elements as the count"},
      {{"encode", desc_, "1", "1002"},
       "{\"wCount\":33}",
       "field 'astItems': its count field 'wCount' is 33, over the field's maximum of 32"},
      {{"encode", desc_, "1", "1003"},
       "{\"byCount\":1,\"astEvents\":[{\"byKind\":1,\"stEvent\":{\"stDamage\":{\"dwTarget\":5}}}],\"tWhen\":1}",
       ""},
      {{"decode", desc_, "1", "1003", "--hex", "05"},
       "",
       "the body does not decode by this description: message 1003 of library 1: the body of 1 bytes ends inside "
       "field 'byKind' (wire byte 1, 1 bytes more)"},
      {{"decode", desc_, "1", "1000", "--hex", "02 00 00 00 07 00 00 00 09 68 69 00"},
       "",
       "the body does not decode by this description: message 1000 of library 1: text field 'szText' has a length "
       "of 9, past the end of the body of 12 bytes (wire byte 5)"},
  };
  for (const Case& c : cases) {
    // Adds the command and its JSON to any failure reported inside the loop, which would otherwise
    // not say which case it came from.
    SCOPED_TRACE(c.args[0] + " " + c.json);
    std::vector<std::string> args = c.args;
    // A JSON body is saved to a file whose path becomes the last argument. The decode cases leave
    // it empty, as their bytes are already in the arguments.
    if (!c.json.empty()) {
      ASSERT_TRUE(testsupport::WriteFile(dir_.File("body.json"), c.json));
      args.push_back(dir_.File("body.json"));
    }
    const int rc = Run(args);
    // An empty want marks a case that must succeed. It is the one whose stDamage leaves out
    // iAmount: an ordinary field may be absent, unlike array elements that the count promises.
    if (c.want.empty()) {
      EXPECT_EQ(rc, 0) << err_.str();
      continue;
    }
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err_.str().find(c.want), std::string::npos) << err_.str();
  }
}

}  // namespace
