// What the connection says when a message goes wrong, against the reference
// server as a real process: a record the codec refuses names the message,
// its library and the field; a message from a server whose schema is newer
// names the id; a message sealed under the all-zero key before the server's
// key came is logged once, and the tests' server refuses it and says so; the
// wire trace writes one line per package.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/connection_test.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tests/support/test_tick.h"
#include "tests/support/net_test_env.h"
#include "tools/protoc/protoc_cli.h"

namespace {

using testsupport::WaitFor;

const char kKeyHex[] = "3f9a2233445566778899aabbccddeeff";

// A chat line and a bag of ids: a text that must end inside its array and a
// counted array with a maximum. The server's schema may be newer: one more
// message, 3001, in library 1.
std::string Schema(bool newer) {
  return std::string(R"(<protocol name="diag">
  <struct name="SPing"><field name="dwZero" type="uint"/><field name="dwTick" type="uint"/></struct>
  <struct name="SKey"><field name="dwA" type="uint"/><field name="dwB" type="uint"/>
    <field name="abyKey" type="uchar" count="16"/></struct>
  <struct name="SChat"><field name="dwFrom" type="uint"/><field name="szText" type="string" size="16"/></struct>
  <struct name="SBag"><field name="wCount" type="ushort"/>
    <field name="adwIds" type="uint" count="wCount" max="4"/></struct>
  <library id="1" name="server">
    <message id="1" name="pong" type="SPing"/>
    <message id="1028" name="game_key" type="SKey"/>
    <message id="2000" name="chat" type="SChat"/>
    <message id="2001" name="bag" type="SBag"/>)") +
         (newer ? "\n    <message id=\"3001\" name=\"news\" type=\"SChat\"/>" : "") + R"(
  </library>
  <library id="2" name="client">
    <message id="1" name="ping" type="SPing"/>
    <message id="2000" name="chat" type="SChat"/>
    <message id="2001" name="bag" type="SBag"/>
  </library>
</protocol>
)";
}

struct SChat {
  uint32_t dwFrom;
  char szText[16];
};
struct SBag {
  uint16_t wCount;
  uint32_t adwIds[4];
};

class Diagnosis : public testsupport::ConnectionTest {
 protected:
  Diagnosis() : ConnectionTest(false) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectionTest::SetUp());
    for (bool newer : {false, true}) {
      std::vector<char> desc;
      std::string err;
      ASSERT_TRUE(cn::tool::protoc::CompileSchemaText(Schema(newer), "diag.xml", 0, &desc, nullptr, &err)) << err;
      const std::string bytes(desc.begin(), desc.end());
      if (newer)
        serverDesc_ = server_.WriteTempFile("server.bin", bytes);
      else
        ASSERT_TRUE(testsupport::WriteFile("protocol/ov_cproto.bin", bytes));
    }
  }
  void Start(std::vector<std::string> options) {
    options.insert(options.begin(), {"--proto", serverDesc_, "--key", kKeyHex});
    ASSERT_TRUE(server_.Start(options)) << server_.Log();
    ASSERT_TRUE(Create(server_.port()));
    ASSERT_TRUE(Connected(10000)) << server_.Log();
  }
  void TakeKey() {
    tagCSSvrPkg* key = Next();
    ASSERT_NE(key, nullptr) << server_.Log();
    ASSERT_EQ(key->stHead.shMsgID, 1028);
    ASSERT_TRUE(net_->HasGameKey());
  }
  static std::vector<std::string> Nonempty(const testsupport::NetLogReader& log) {
    // (The missing package list is said once per process, by whichever
    // connection comes first.)
    std::vector<std::string> out;
    for (const std::string& l : log.Lines())
      if (!l.empty() && l.rfind("package list ", 0) != 0) out.push_back(l);
    return out;
  }

  testsupport::RefServerPeer server_;
  std::string serverDesc_;
};

// Each way SendMsg's record is refused: the error's name, then one line
// with the message, its library and the field or limit.
TEST_F(Diagnosis, ARefusedRecordNamesTheField) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_NO_FATAL_FAILURE(TakeKey());
  SChat chat = {7, "hi"};
  SChat noEnd = {7, {}};
  memset(noEnd.szText, 'x', sizeof noEnd.szText);
  SBag overMax = {5, {1, 2, 3, 4}};
  static char huge[100000];
  struct Case {
    const char* name;
    int id;
    const void* record;
    int len;
    std::string why;
  } cases[] = {
      {"unknown id", 2500, &chat, sizeof chat,
       "SendMsg 2500 (20 bytes) refused: message 2500 of library 2: the description has no such message (the id is "
       "not in the game's schema)"},
      {"text without its end", 2000, &noEnd, sizeof noEnd,
       "SendMsg 2000 (20 bytes) refused: message 2000 of library 2: text field 'szText' does not end inside its "
       "array of 16 bytes (no NUL)"},
      {"count over its maximum", 2001, &overMax, sizeof overMax,
       "SendMsg 2001 (20 bytes) refused: message 2001 of library 2: field 'adwIds' has a count of 5, over its "
       "maximum of 4"},
      {"record too short", 2000, &chat, 2,
       "SendMsg 2000 (2 bytes) refused: message 2000 of library 2: the record ends inside field 'dwFrom' (host byte "
       "0); the record given is 2 bytes, 'SChat' is 20"},
      {"a length of 100,000", 2000, huge, sizeof huge,
       "SendMsg 2000 (100000 bytes) refused: message 2000 of library 2: text field 'szText' does not end inside"},
  };
  memset(huge, 'x', sizeof huge);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal's lines are limited to one a second: a second on, this
    // case's are due.
    testsupport::TestTick::Skip(1000);
    testsupport::NetLogReader log;
    EXPECT_FALSE(net_->SendMsg(c.id, const_cast<void*>(c.record), c.len));
    EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_PACK_MSG_FAILED);
    const std::vector<std::string> lines = Nonempty(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("NETWORK_ERR_PACK_MSG_FAILED", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(c.why, 0), 0u) << lines[1];
  }
  // A good record still goes through, also from a longer buffer: the codec
  // reads what the description names.
  memcpy(huge, &chat, sizeof chat);
  for (int len : {static_cast<int>(sizeof chat), static_cast<int>(sizeof huge)}) {
    SCOPED_TRACE(len);
    ASSERT_TRUE(net_->SendMsg(2000, huge, len));
    tagCSSvrPkg* back = Next();
    ASSERT_NE(back, nullptr) << server_.Log();
    EXPECT_EQ(back->stHead.shMsgID, 2000);
  }
}

// A server whose schema is newer sends an id this client's description
// lacks: the message is dropped, the log names the id and the cause, and
// the next message comes.
TEST_F(Diagnosis, AMessageOfANewerServerNamesItsId) {
  const std::string script = server_.WriteTempFile(
      "newer.txt", "on connect send 3001 {\"dwFrom\":9,\"szText\":\"new\"}\non connect send 2000 {\"dwFrom\":8}\n");
  testsupport::NetLogReader log;
  ASSERT_NO_FATAL_FAILURE(Start({"--script", script}));
  ASSERT_NO_FATAL_FAILURE(TakeKey());
  tagCSSvrPkg* next = Next();
  ASSERT_NE(next, nullptr) << server_.Log();
  EXPECT_EQ(next->stHead.shMsgID, 2000);
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_UNPACK_MSG_FAILED);
  std::vector<std::string> lines;
  for (const std::string& l : Nonempty(log))
    if (l.rfind("SendMsg", 0) != 0) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"NETWORK_ERR_UNPACK_MSG_FAILED",
                                             "RecvMsg 3001 (12 bytes) refused: message 3001 of library 1: the "
                                             "description has no such message (the server's schema is newer than "
                                             "this client's description, or it is another game's)",
                                             "Unpack error! free recv msg."}));
}

// Sent before the server's key came: sealed under the all-zero key, logged
// once for the connection; the tests' server (strict about keys) refuses
// it and says so. Sent after the key: no line, and the echo comes.
TEST_F(Diagnosis, SendingBeforeTheKeyIsLoggedAndRefused) {
  testsupport::NetLogReader log;
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // The key message is on its way or already here, not yet taken.
  ASSERT_TRUE(WaitFor([&] { return net_->GetReadPkgs() >= 1; }, 5000));
  EXPECT_FALSE(net_->HasGameKey());
  SChat early = {1, "early"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(net_->SendMsg(2000, &early, sizeof early));
  ASSERT_NO_FATAL_FAILURE(TakeKey());
  SChat later = {2, "later"};
  ASSERT_TRUE(net_->SendMsg(2000, &later, sizeof later));
  tagCSSvrPkg* back = Next();
  ASSERT_NE(back, nullptr) << server_.Log();
  EXPECT_EQ(back->stHead.shMsgID, 2000);
  EXPECT_STREQ(reinterpret_cast<const SChat*>(back->abyBody)->szText, "later");
  EXPECT_EQ(Nonempty(log), std::vector<std::string>{
                               "SendMsg 2000: sealed under the all-zero key, before the server's game key (1028) came; "
                               "a server that installed its key cannot read it: send once HasGameKey() is true"});
  EXPECT_EQ(server_
                .Lines("cn-refserver: refused message 2000: its body is sealed under the key in force before the "
                       "game key message (1028) was sent (--strict-keys); the client sent it before it had "
                       "installed the key")
                .size(),
            3u)
      << server_.Log();
}

// The trace: one line per package each way, with the id and name, the
// lengths, whether sealed, and the key by its first two bytes only.
TEST_F(Diagnosis, TheTraceWritesOneLinePerPackage) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_FALSE(net_->GetTrace()) << "off by default";
  net_->SetTrace(true);
  testsupport::NetLogReader log;
  ASSERT_NO_FATAL_FAILURE(TakeKey());
  SChat chat = {7, "hi"};
  ASSERT_TRUE(net_->SendMsg(2000, &chat, sizeof chat));
  ASSERT_NE(Next(), nullptr) << server_.Log();
  net_->SetTrace(false);
  ASSERT_TRUE(net_->SendMsg(2000, &chat, sizeof chat));
  ASSERT_NE(Next(), nullptr) << server_.Log();
  EXPECT_EQ(Nonempty(log), (std::vector<std::string>{
                               "trace: recv 1028 game_key: body 40 bytes sealed under key 0000..., record 24 bytes",
                               "trace: send 2000 chat: record 20 bytes, body 24 bytes sealed under key 3f9a...",
                               "trace: recv 2000 chat: body 24 bytes sealed under key 3f9a..., record 20 bytes"}));
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("3f9a22"), std::string::npos) << "the key beyond its first two bytes: " << line;
}

// CN_TRACE turns the trace on for a game that cannot be rebuilt.
TEST_F(Diagnosis, TheEnvironmentTurnsTheTraceOn) {
  ASSERT_TRUE(testsupport::SetEnv("CN_TRACE", "1"));
  testsupport::NetLogReader log;
  Start({});
  ASSERT_TRUE(testsupport::UnsetEnv("CN_TRACE"));
  ASSERT_NE(net_, nullptr);
  EXPECT_TRUE(net_->GetTrace());
  ASSERT_NO_FATAL_FAILURE(TakeKey());
  EXPECT_EQ(log.Count("trace: recv 1028 game_key: body 40 bytes sealed under key 0000..., record 24 bytes"), 1);
  // Set to 0 or empty, it stays off.
  for (const char* value : {"0", ""}) {
    ASSERT_TRUE(testsupport::SetEnv("CN_TRACE", value));
    CNetwork* other = nullptr;
    ASSERT_TRUE(CNetwork::Create(&other, const_cast<char*>("127.0.0.1"), server_.port(), nullptr));
    EXPECT_FALSE(other->GetTrace()) << "CN_TRACE=" << value;
    CNetwork::Destroy(other);
  }
  ASSERT_TRUE(testsupport::UnsetEnv("CN_TRACE"));
}

}  // namespace
