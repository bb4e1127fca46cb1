// The description compiler's checks of a whole schema: every error reported
// with its line and column, XML errors in words, includes, the connection's
// own messages, the module's record limits, and JSON values that do not fit
// their fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cn/package.h"
#include "codec/net_msg.h"
#include "codec/protocol_facts.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"
#include "tools/common/cli.h"
#include "tools/protoc/dissector.h"
#include "tools/protoc/inspect.h"
#include "tools/protoc/protoc_cli.h"

namespace {

// Compiles text as file with the command line's checks (or some of them).
std::string Errors(const std::string& text, const std::string& file = "s.xml", bool connection = true,
                   std::vector<char>* desc = nullptr) {
  cn::tool::protoc::CompileOptions o;
  o.requireConnectionMessages = connection;
  o.checkLimits = true;
  std::vector<char> d;
  std::string header, error;
  if (cn::tool::protoc::CompileSchema(text, file, o, desc ? desc : &d, &header, &error)) return "";
  return error;
}

std::string SourceDir() {
  const char* src = std::getenv("CN_SOURCE_DIR");
  return src ? src : ".";
}

// The connection's own messages, as examples/base.xml declares them.
const char kBase[] =
    "<struct name='SPing'><field name='dwZero' type='uint'/><field name='dwTick' type='uint'/></struct>\n"
    "<struct name='SKey'><field name='dwA' type='uint'/><field name='dwB' type='uint'/>"
    "<field name='abyKey' type='uchar' count='16'/></struct>\n";

TEST(ProtocSchema, EveryErrorIsReportedAtItsLineAndColumn) {
  const std::string text =
      "<protocol name='t'>\n"
      "<struct name='M'>\n"
      "  <field name='iA' type='integer'/>\n"
      "  <field name='dwB' type='ushort'/>\n"
      "  <field name='wN' type='ushort' colour='red'/>\n"
      "  <field name='aiV' type='int' count='wN' max='4'/>\n"
      "</struct>\n"
      "<gadget/>\n"
      "<library id='1'><message id='5' type='M'/>  <message id='5' type='M'/><message id='6' type='Nope'/></library>\n"
      "</protocol>\n";
  const std::string want =
      "s.xml:3:3: unknown type 'integer'\n"
      "s.xml:4:3: field name 'dwB' does not start with 'w', the prefix of ushort\n"
      "s.xml:5:34: unknown attribute 'colour' of <field>\n"
      "s.xml:8:1: unknown element <gadget>\n"
      "s.xml:9:54: duplicate message id 5\n"
      "s.xml:9:71: unknown type 'Nope'";
  EXPECT_EQ(Errors(text, "s.xml", false), want);
}

// A name goes into generated C and Lua: one with a control character is
// refused at its element's line and column, whichever kind of name it is.
TEST(ProtocSchema, ControlCharactersInNamesAreRefusedAtTheirPlace) {
  const struct {
    const char* kind;
    const char* protocol;
    const char* library;
    const char* message;
    const char* want;
  } kCases[] = {
      {"protocol, newline", "t&#10;os.exit()", "server", "ping",
       "s.xml:1:11: protocol name holds the control character 10"},
      {"library, carriage return", "t", "ser&#13;ver", "ping",
       "s.xml:4:17: library name holds the control character 13"},
      {"message, tab", "t", "server", "pi&#9;ng", "s.xml:4:47: message name holds the control character 9"},
      {"message, delete", "t", "server", "pi&#127;ng", "s.xml:4:47: message name holds the control character 127"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    const std::string text = std::string("<protocol name='") + c.protocol + "'>\n" + kBase + "<library id='1' name='" +
                             c.library + "'><message id='1' name='" + c.message +
                             "' type='SPing'/><message id='1028' type='SKey'/></library>\n"
                             "<library id='2'><message id='1' type='SPing'/></library>\n</protocol>\n";
    const std::string e = Errors(text);
    EXPECT_EQ(e.compare(0, std::strlen(c.want), c.want), 0) << e;
  }
}

TEST(ProtocSchema, XmlErrorsAreSaidInWordsWithThePlace) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"<protocol name='x'>\n<struct name='S'>\n", "s.xml:2:1: XML: <struct> is never closed"},
      {"<protocol>\n<struct name='M'>\n<field name='iA' type='int'></struct></protocol>",
       "s.xml:3:29: XML: the end tag </struct> does not match <field>, opened at line 3 column 1"},
      {"<protocol>\n  <struct name=M/></protocol>",
       "s.xml:2:11: XML: the value of attribute 'name' of <struct> is not in quotes"},
      {"<protocol>\n  <struct name='M' name='N'/></protocol>",
       "s.xml:2:20: XML: attribute 'name' appears twice in <struct>"},
      {"<protocol>\n  <struct name/></protocol>", "s.xml:2:11: XML: attribute 'name' of <struct> has no value"},
      {"<protocol>\n  <!-- unfinished </protocol>", "s.xml:2:3: XML: this comment is never closed with -->"},
      {"<protocol>\n  <struct name='M></protocol>",
       "s.xml:2:11: XML: the quoted value of attribute 'name' of <struct> is never closed"},
      {"", "s.xml:1:1: XML: the file holds no XML element"},
      {"<protocol></protocol>\n</struct>", "s.xml:2:1: XML: the end tag </struct> closes no element"},
      {"<protocol>\n <a>1 < 2</a></protocol>", "s.xml:2:7: XML: a '<' that starts no tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = Errors(c.text, "s.xml", false);
    EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
    EXPECT_EQ(error.find("ErrorID"), std::string::npos) << "not the parser's own text: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one error: " << error;
  }
}

// Includes are read relative to the including file, add to its libraries,
// and report their errors under their own names.
TEST(ProtocSchema, IncludesResolveRelativeToTheIncludingFile) {
  testsupport::TempDir dir("cn-protoc-include");
  ASSERT_TRUE(testsupport::MakeDir(dir.File("game")));
  ASSERT_TRUE(testsupport::MakeDir(dir.File("common")));
  ASSERT_TRUE(testsupport::WriteFile(
      dir.File("common/base.xml"),
      "<protocol name='base'>\n" + std::string(kBase) +
          "<library id='1' name='server'><message id='1' name='pong' type='SPing'/>"
          "<message id='1028' name='key' type='SKey'/></library>\n"
          "<library id='2' name='client'><message id='1' name='ping' type='SPing'/></library>\n</protocol>\n"));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("common/broken.xml"),
                                     "<protocol name='b'>\n<struct name='Q'>\n  <field name='iX' type='nothing'/>\n"
                                     "</struct>\n</protocol>\n"));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("common/self.xml"),
                                     "<protocol name='s'><include file='self.xml'/></protocol>\n"));
  const std::string game = dir.File("game/game.xml");
  auto schema = [](const std::string& include, const std::string& more) {
    return "<protocol name='g'>\n<include file='" + include + "'/>\n" + more + "\n</protocol>\n";
  };
  const std::string chat =
      "<struct name='SChat'><field name='szText' type='string' size='32'/></struct>\n"
      "<library id='1'><message id='1000' name='chat' type='SChat'/></library>\n"
      "<library id='2'><message id='1000' name='chat' type='SChat'/></library>";

  std::vector<char> desc;
  ASSERT_EQ(Errors(schema("../common/base.xml", chat), game, true, &desc), "");
  // One library 1 with the messages of both files, loadable by the codec.
  CNetMsg codec;
  ASSERT_TRUE(codec.InitFromMemory(desc.data(), static_cast<int>(desc.size()), 0, 1));
  for (int id : {1, 1000, 1028}) EXPECT_NE(codec.FindMessage(id), nullptr) << id;
  std::string dump, why;
  ASSERT_TRUE(cn::tool::protoc::DumpDescription(desc, &dump, &why)) << why;
  EXPECT_NE(dump.find("library 1 \"server\""), std::string::npos) << "the included library's name:\n" << dump;

  const std::string base = dir.File("common/base.xml");
  struct Case {
    std::string include, more, want;
  } cases[] = {
      {"../common/base.xml", "<library id='1'><message id='1028' type='SKey'/></library>",
       game + ":3:26: duplicate message id 1028 (declared in " + base + ":4)"},
      {"../common/base.xml", "<library id='1' name='other'><message id='7'/></library>",
       game + ":3:17: library 1 is named 'server' in " + base + "; one library has one name"},
      {"../common/base.xml", "<struct name='SPing'/>", game + ":3:1: duplicate type name 'SPing'"},
      {"base.xml", chat, game + ":2:10: included file '" + dir.File("game/base.xml") + "' cannot be read"},
      {"../common/broken.xml", "", dir.File("common/broken.xml") + ":3:3: unknown type 'nothing'"},
      {"../common/self.xml", "",
       dir.File("common/self.xml") + ":1:29: '" + dir.File("common/self.xml") +
           "' is included twice or includes itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include + " " + c.more);
    const std::string error = Errors(schema(c.include, c.more), game, false);
    EXPECT_NE(error.find(c.want), std::string::npos) << error;
  }
}

TEST(ProtocSchema, TheConnectionsOwnMessagesAreRequired) {
  const std::string pong = "<message id='1' name='pong' type='SPing'/>";
  const std::string key = "<message id='1028' name='key' type='SKey'/>";
  const std::string ping = "<library id='2'><message id='1' name='ping' type='SPing'/></library>";
  auto schema = [](const std::string& body) { return "<protocol name='t'>\n" + body + "\n</protocol>\n"; };
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;  // every error line, in order ({}: compiles)
  } cases[] = {
      {"all", kBase + ("<library id='1'>" + pong + key + "</library>") + ping, {}},
      {"no_key",
       kBase + ("<library id='1'>" + pong + "</library>") + ping,
       {"s.xml:4:1: library 1 lacks the game key message 1028"}},
      {"no_pings",
       kBase + ("<library id='1'>" + key + "</library>") + "<library id='2'><message id='9'/></library>",
       {"s.xml:4:1: library 1 lacks the ping answer 1", "s.xml:4:70: library 2 lacks the ping 1"}},
      {"no_libraries_of_the_connection",
       kBase + std::string("<library id='3'><message id='9'/></library>"),
       {"s.xml:1:1: library 1 lacks the game key message 1028", "s.xml:1:1: library 1 lacks the ping answer 1",
        "s.xml:1:1: library 2 lacks the ping 1"}},
      {"key_too_small",
       kBase + ("<library id='1'>" + pong + "<message id='1028' name='key' type='SPing'/></library>") + ping,
       {"s.xml:4:59: message 1028 'key' of library 1 is the game key message 1028 (the server's key for the "
        "cipher, record bytes 8 to 23) and needs a record of at least 24 bytes; 'SPing' has 8"}},
      {"ping_without_body",
       kBase + ("<library id='1'>" + key + "</library>") + "<library id='2'><message id='1' name='ping'/></library>",
       {"s.xml:4:1: library 1 lacks the ping answer 1",
        "s.xml:4:86: message 1 'ping' of library 2 is the ping 1 (two 4-byte numbers: 0 and the client's tick) and "
        "needs a record of at least 8 bytes; it has no body"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = Errors(schema(c.body));
    std::vector<std::string> lines;
    for (size_t at = 0; at < error.size();) {
      const size_t end = error.find('\n', at);
      lines.push_back(error.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? error.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), c.want.size()) << error;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.want[i], 0), 0u) << lines[i];
    // The library form (and the flag) compiles what it describes.
    EXPECT_EQ(Errors(schema(c.body), "s.xml", false), "");
  }
  // The shipped base schema holds them, and the sample game includes it.
  for (const char* file : {"/examples/base.xml", "/examples/game.xml"}) {
    std::string text;
    std::string error;
    ASSERT_TRUE(cn::tool::ReadInput(SourceDir() + file, std::cin, &text, &error)) << error;
    EXPECT_EQ(Errors(text, SourceDir() + file), "") << file;
  }
}

// The limits per direction, on both sides of each: a received record of
// 49,152 bytes, a body from the server of 49,152 (49,142 before the cipher's
// padding), a body to the server of 16,384 (16,374).
TEST(ProtocSchema, RecordsOverTheModulesLimitsAreErrors) {
  struct Case {
    int library, id;
    std::string fields;
    const char* want;  // "" : compiles
  } cases[] = {
      {1, 2000, "<field name='abyA' type='uchar' count='49142'/>", ""},
      {1, 2000, "<field name='abyA' type='uchar' count='49143'/>",
       "message 2000 of library 1 encodes to at least 49,143 bytes; a body from the server holds at most 49,152 "
       "bytes, 49,142 before the cipher's padding"},
      {1, 1001, "<field name='abyA' type='uchar' count='49152'/>", ""},  // not decrypted
      {1, 1001, "<field name='abyA' type='uchar' count='49153'/>",
       "message 1001 of library 1 has a host record of 49,153 bytes ('SBig'); the connection decodes a received "
       "record into at most 49,152 bytes"},
      // Counted arrays may travel short: only the host record counts.
      {1, 2000, "<field name='wN' type='ushort'/><field name='adwA' type='uint' count='wN' max='12287'/>", ""},
      {1, 2000, "<field name='wN' type='ushort'/><field name='adwA' type='uint' count='wN' max='12288'/>",
       "has a host record of 49,156 bytes"},
      {2, 2000, "<field name='abyA' type='uchar' count='16374'/>", ""},
      {2, 2000, "<field name='abyA' type='uchar' count='16375'/>",
       "message 2000 of library 2 encodes to at least 16,375 bytes; a body to the server holds at most 16,384 "
       "bytes, 16,374 before the cipher's padding"},
      {2, 1006, "<field name='abyA' type='uchar' count='16384'/>", ""},  // not encrypted
      {2, 1006, "<field name='abyA' type='uchar' count='16385'/>",
       "message 1006 of library 2 encodes to at least 16,385 bytes; a body to the server holds at most 16,384 bytes"},
      // The client's host record may be large when its encoding is short.
      {2, 2000, "<field name='szA' type='string' size='60000'/>", ""},
      {2, 2000, "<field name='astA' type='SPart' count='3000'/>",
       "encodes to at least 18,000 bytes"},  // 4 + 2 bytes each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields + " in " + std::to_string(c.library) + "/" + std::to_string(c.id));
    const std::string text =
        "<protocol name='t'>\n<struct name='SPart'><field name='dwA' type='uint'/><field name='wB' type='ushort'/>"
        "</struct>\n<struct name='SBig'>" +
        c.fields + "</struct>\n<library id='" + std::to_string(c.library) + "'>\n<message id='" + std::to_string(c.id) +
        "' type='SBig'/></library>\n</protocol>\n";
    const std::string error = Errors(text, "s.xml", false);
    if (!*c.want) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind("s.xml:5:1: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.want), std::string::npos) << error;
    }
  }
}

// encode refuses a value that does not fit its field, naming the field,
// where the wire would carry a cut number.
TEST(ProtocSchema, EncodeRefusesValuesThatDoNotFitTheirField) {
  const std::string text =
      "<protocol name='t'>\n<struct name='M'><field name='byA' type='uchar'/><field name='cB' type='char'/>"
      "<field name='nC' type='short'/><field name='wD' type='ushort'/><field name='iE' type='int'/>"
      "<field name='dwF' type='uint'/><field name='llG' type='longlong'/><field name='ullH' type='ulonglong'/>"
      "<field name='fI' type='float'/></struct>\n<library id='2'><message id='7' type='M'/></library>\n</protocol>\n";
  std::vector<char> desc;
  ASSERT_EQ(Errors(text, "s.xml", false, &desc), "");
  struct Case {
    const char* json;
    const char* error;  // "" : encodes
  } cases[] = {
      {"{\"byA\":255,\"cB\":-128,\"nC\":-32768,\"wD\":65535,\"iE\":-2147483648,\"dwF\":4294967295,"
       "\"llG\":-9223372036854775808,\"ullH\":18446744073709551615,\"fI\":1.5}",
       ""},
      {"{\"byA\":300}", "field 'byA': 300 is out of range (0 to 255)"},
      {"{\"byA\":-1}", "field 'byA': -1 is out of range (0 to 255)"},
      {"{\"cB\":128}", "field 'cB': 128 is out of range (-128 to 127)"},
      {"{\"nC\":40000}", "field 'nC': 40000 is out of range (-32768 to 32767)"},
      {"{\"wD\":65536}", "field 'wD': 65536 is out of range (0 to 65535)"},
      {"{\"iE\":2147483648}", "field 'iE': 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"{\"dwF\":-5}", "field 'dwF': -5 is out of range (0 to 4294967295)"},
      {"{\"llG\":9223372036854775808}",
       "field 'llG': 9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)"},
      {"{\"ullH\":-1}", "field 'ullH': -1 is out of range (0 to 18446744073709551615)"},
      {"{\"byA\":1.5}", "field 'byA' needs a whole number, not 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::vector<char> wire;
    std::string error;
    const bool ok = cn::tool::protoc::EncodeJson(desc, 2, 7, 0, c.json, &wire, &error);
    EXPECT_EQ(ok, !*c.error) << error;
    if (*c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

// encode refuses a message whose host record is larger than a received
// message can be, instead of handing the codec more than the record it built.
TEST(ProtocSchema, EncodeRefusesAHostRecordLargerThanAMessage) {
  const std::string text =
      "<protocol name='t'>\n<struct name='M'><field name='szA' type='string' size='60000'/></struct>\n"
      "<library id='2'><message id='7' type='M'/></library>\n</protocol>\n";
  std::vector<char> desc;
  ASSERT_EQ(Errors(text, "s.xml", false, &desc), "");
  std::vector<char> wire;
  std::string error;
  EXPECT_FALSE(cn::tool::protoc::EncodeJson(desc, 2, 7, 0, "{}", &wire, &error));
  EXPECT_EQ(error,
            "the message's host record of 60000 bytes is larger than the 49152 bytes a received message can have");
}

// Compiles text as the command line does and gives its warnings and errors.
struct Compiled {
  bool ok;
  std::string warnings, errors;
};
Compiled CompileWith(const std::string& text, bool strict, const std::vector<std::string>& includePath = {},
                     const std::string& file = "s.xml") {
  cn::tool::protoc::CompileOptions o;
  o.requireConnectionMessages = true;
  o.checkLimits = true;
  o.strict = strict;
  o.includePath = includePath;
  Compiled c;
  o.warnings = &c.warnings;
  std::vector<char> d;
  std::string header;
  c.ok = cn::tool::protoc::CompileSchema(text, file, o, &d, &header, &c.errors);
  return c;
}

// A schema with the connection's own messages and message m (name 'm')
// of library (1 or 2) on line 5 (library 1) or 7 (library 2), column 3.
std::string WithMessage(int library, int id, const std::string& attr = "") {
  const std::string m = "  <message id='" + std::to_string(id) + "' name='m' type='SPing'" + attr + "/>\n";
  return "<protocol name='t'>\n" + std::string(kBase) +
         "<library id='1'><message id='1' name='pong' type='SPing'/><message id='1028' name='key' type='SKey'/>\n" +
         (library == 1 ? m : "\n") + "</library><library id='2'><message id='1' name='ping' type='SPing'/>\n" +
         (library == 2 ? m : "\n") + "</library>\n</protocol>\n";
}

// A message on an id the connection treats itself compiles with a warning
// that names what is done to it, unless special= says so; a special= that
// names what is not done is an error. The key and the ping are never warned.
TEST(ProtocSchema, MessagesOnSpecialIdsAreWarnedUnlessMarked) {
  const std::string clear2 =
      "warning: message 1022 'm' of library 2 is sent in clear: the connection does not encrypt what the client "
      "sends on id 1022, so anyone on the way reads its body; give it another id, or mark it special=\"clear\" if "
      "that is meant";
  const std::string clear1 =
      "warning: message 1001 'm' of library 1 is taken in clear: the connection does not decrypt what it receives "
      "on id 1001, so the server must send it unencrypted; give it another id, or mark it special=\"clear\" if that "
      "is meant";
  const std::string stamped =
      "warning: message 1059 'm' of library 1 is taken in clear: the connection does not decrypt what it receives "
      "on id 1059, so the server must send it unencrypted; it is time-stamped: on arrival the connection overwrites "
      "body bytes 8 to 11 with its millisecond timer (big-endian); give it another id, or mark it special=\"clear "
      "stamped\" if that is meant";
  struct Case {
    int library, id;
    const char* special;  // null: no attribute
    std::string warning;  // "" : none
    const char* error;    // "" : compiles
  } cases[] = {
      {2, 1022, nullptr, clear2, ""},
      {2, 1022, "clear", "", ""},
      {1, 1001, nullptr, clear1, ""},
      {1, 1001, "clear", "", ""},
      {2, 1001, nullptr, "", ""},  // encrypted when the client sends it
      {1, 1059, nullptr, stamped, ""},
      {1, 1059, "stamped clear", "", ""},
      {1, 1059, "clear", "", ""},  // half a mark still warns, below
      {2, 1059, nullptr,
       "warning: message 1059 'm' of library 2 is sent in clear: the connection does not encrypt what the client "
       "sends on id 1059, so anyone on the way reads its body; give it another id, or mark it special=\"clear\" if "
       "that is meant",
       ""},
      {2, 1006, nullptr, "is sent in clear", ""},
      {2, 1064, nullptr, "is sent in clear", ""},
      {1, 1064, nullptr, "", ""},
      {2, 1612, nullptr, "is sent in clear", ""},
      {1, 1023, nullptr, "is taken in clear", ""},
      {2, 3000, nullptr, "", ""},
      {2, 3000, "clear", "",
       "44: special=\"clear\" on message 3000 'm' of library 2, which the connection encrypts like any other id"},
      {2, 1022, "stamped clear", "",
       "44: special=\"stamped\" on message 1022 'm' of library 2; only message 1059 of library 1 is "
       "time-stamped by the connection"},
      {2, 1022, "plain", "", "44: special= of message 1022 names 'plain'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.library) + "/" + std::to_string(c.id) + " " + (c.special ? c.special : "-"));
    const std::string attr = c.special ? std::string(" special='") + c.special + "'" : "";
    const std::string text = WithMessage(c.library, c.id, attr);
    const std::string line = "s.xml:" + std::to_string(c.library == 1 ? 5 : 7) + ":";
    Compiled plain = CompileWith(text, false);
    if (*c.error) {
      EXPECT_FALSE(plain.ok);
      EXPECT_EQ(plain.errors.rfind(line + c.error, 0), 0u) << plain.errors;
      continue;
    }
    ASSERT_TRUE(plain.ok) << plain.errors;
    std::string want = c.warning;
    if (c.id == 1059 && c.library == 1 && c.special && std::string(c.special) == "clear")
      want =
          "warning: message 1059 'm' of library 1 is time-stamped: on arrival the connection overwrites body bytes "
          "8 to 11 with its millisecond timer (big-endian); give it another id, or mark it special=\"clear "
          "stamped\" if that is meant";
    if (want.empty()) {
      EXPECT_EQ(plain.warnings, "");
      EXPECT_TRUE(CompileWith(text, true).ok);
      continue;
    }
    // One line, at the message's place, in the compiler's form.
    EXPECT_EQ(plain.warnings.rfind(line + "3: ", 0), 0u) << plain.warnings;
    EXPECT_EQ(plain.warnings.find('\n'), std::string::npos) << plain.warnings;
    EXPECT_NE(plain.warnings.find(want), std::string::npos) << plain.warnings;
    // Strict: the same words, as an error.
    Compiled strict = CompileWith(text, true);
    EXPECT_FALSE(strict.ok);
    const std::string words = want.rfind("warning: ", 0) == 0 ? want.substr(strlen("warning: ")) : want;
    EXPECT_NE(strict.errors.find(words), std::string::npos) << strict.errors;
    EXPECT_NE(strict.errors.find("if that is meant (an error under --strict)"), std::string::npos) << strict.errors;
  }
}

std::string ReadSource(const std::string& file) {
  std::string text, error;
  EXPECT_TRUE(cn::tool::ReadInput(SourceDir() + file, std::cin, &text, &error)) << error;
  return text;
}

// The marks of the sample schemas change no byte of the description or the
// header, and leave no warning.
TEST(ProtocSchema, MarksChangeNoByteOfTheOutput) {
  const std::string marked = ReadSource("/examples/game.xml");
  const std::string unmarked = std::regex_replace(marked, std::regex(" special=\"[a-z ]*\""), "");
  ASSERT_NE(marked, unmarked) << "the sample schema marks its messages on special ids";
  const std::string file = SourceDir() + "/examples/game.xml";
  std::vector<char> d1, d2;
  std::string h1, h2, e1, e2, w1, w2;
  cn::tool::protoc::CompileOptions o;
  o.requireConnectionMessages = o.checkLimits = true;
  o.warnings = &w1;
  ASSERT_TRUE(cn::tool::protoc::CompileSchema(marked, file, o, &d1, &h1, &e1)) << e1;
  o.warnings = &w2;
  ASSERT_TRUE(cn::tool::protoc::CompileSchema(unmarked, file, o, &d2, &h2, &e2)) << e2;
  EXPECT_EQ(w1, "");
  EXPECT_NE(w2, "");
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(h1, h2);
}

// The facts a generated dissector reads are written from the module's
// headers, each once (none kept by hand in its fixed part), and its table of
// ids in clear is the one the compiler warns by.
TEST(ProtocSchema, TheDissectorKnowsTheModulesFacts) {
  std::vector<char> desc;
  std::string error;
  ASSERT_TRUE(cn::tool::protoc::CompileSchemaFile(SourceDir() + "/examples/game.xml", 0, &desc, nullptr, &error))
      << error;
  std::string lua;
  ASSERT_TRUE(cn::tool::protoc::WriteDissector(desc, "game.xml", &lua, &error)) << error;

  const struct {
    const char* name;
    long long value;
  } facts[] = {
      {"HEAD_LEN", CS_PKG_HEAD_LEN},
      {"MAX_BODY", CS_SVR_MAX_BODY_LEN},
      {"HOST_ROOM", sizeof(tagCSSvrPkg::abyBody)},
      {"SERVER_LIB", cn::codec::kServerLibrary},
      {"CLIENT_LIB", cn::codec::kClientLibrary},
      {"GAME_KEY_ID", CS_MSG_GAME_KEY},
      {"GAME_KEY_OFFSET", CS_GAME_KEY_OFFSET},
      {"GAME_KEY_LEN", CS_GAME_KEY_LEN},
      {"PING_ID", CS_MSG_PING},
      {"STAMP_ID", CS_MSG_TIME_STAMP},
  };
  for (const auto& f : facts) {
    const std::regex defined("\\blocal " + std::string(f.name) + "\\b[^\\n]*");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(lua.begin(), lua.end(), defined), end; it != end; ++it) lines.push_back(it->str());
    ASSERT_EQ(lines.size(), 1u) << f.name << " is defined " << lines.size() << " times";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, std::regex("= (-?\\d+)"))) << lines[0];
    EXPECT_EQ(std::stoll(m[1]), f.value) << lines[0];
  }

  const size_t at = lua.find("local EXEMPT = {");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(lua.find("local EXEMPT", at + 1), std::string::npos) << "a second table of ids in clear";
  const std::string table = lua.substr(at, lua.find("\n}", at) - at);
  std::set<int> clearUp, clearDown, listed;
  const std::regex entry("\\[(-?\\d+)\\] = \\{(true|false), (true|false)\\}");
  for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it) {
    const int id = std::stoi((*it)[1]);
    const bool up = (*it)[2] == "true", down = (*it)[3] == "true";
    EXPECT_TRUE(listed.insert(id).second) << "id " << id << " listed twice";
    EXPECT_EQ(up, cn::codec::EncryptedToServer(static_cast<int16_t>(id))) << "id " << id;
    EXPECT_EQ(down, cn::codec::EncryptedToClient(static_cast<int16_t>(id))) << "id " << id;
    if (id == 1) continue;  // the ping: the connection's own
    if (!up) clearUp.insert(id);
    if (!down) clearDown.insert(id);
  }
  std::set<int> module;
  for (const cn::codec::ClearId& c : cn::codec::kClearIds) module.insert(c.id);
  EXPECT_EQ(listed, module);
  ASSERT_FALSE(clearUp.empty());
  ASSERT_FALSE(clearDown.empty());
  for (int library : {1, 2})
    for (int id = 2; id < 2000; ++id) {
      const std::string text = WithMessage(library, id);
      if (id == 1028 || (id > 2 && id < 1000)) continue;
      const Compiled c = CompileWith(text, false);
      const bool warned = c.warnings.find("in clear") != std::string::npos;
      const std::set<int>& clear = library == 2 ? clearUp : clearDown;
      EXPECT_EQ(warned, clear.count(id) == 1) << "library " << library << " id " << id << ": " << c.warnings;
    }
}

// An include not beside its schema is looked for on the include path, in
// order; one found nowhere names every path tried.
TEST(ProtocSchema, IncludesAreLookedForOnTheIncludePath) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::MakeDir(dir.File("game")));
  ASSERT_TRUE(testsupport::MakeDir(dir.File("share")));
  ASSERT_TRUE(testsupport::MakeDir(dir.File("empty")));
  ASSERT_TRUE(testsupport::WriteFile(
      dir.File("share/base.xml"),
      "<protocol name='base'>\n" + std::string(kBase) +
          "<library id='1' name='server'><message id='1' name='pong' type='SPing'/>"
          "<message id='1028' name='key' type='SKey'/></library>\n"
          "<library id='2' name='client'><message id='1' name='ping' type='SPing'/></library>\n</protocol>\n"));
  const std::string game = dir.File("game/game.xml");
  const std::string text = "<protocol name='g'>\n<include file='base.xml'/>\n</protocol>\n";
  Compiled found = CompileWith(text, false, {dir.File("empty"), dir.File("share")}, game);
  EXPECT_TRUE(found.ok) << found.errors;
  Compiled missing = CompileWith(text, false, {dir.File("empty")}, game);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.errors.rfind(game + ":2:10: included file '" + dir.File("game/base.xml") +
                                     "' cannot be read (looked for at " + dir.File("game/base.xml") + ", " +
                                     dir.File("empty/base.xml") + "; add the folder that holds it with -I DIR)",
                                 0),
            0u)
      << missing.errors;
  // The one beside the schema comes first.
  ASSERT_TRUE(testsupport::WriteFile(dir.File("game/base.xml"), "<protocol name='b'><library id='9'/></protocol>"));
  Compiled beside = CompileWith(text, false, {dir.File("share")}, game);
  EXPECT_NE(beside.errors.find("library 9 has no messages"), std::string::npos) << beside.errors;
}

}  // namespace
