// A session of the real module against the real reference server, captured
// by the server itself (--pcap), read back by the real tshark with the
// dissector that the real cn-protoc generates from the demo's schema. What
// tshark shows must be what the test sent and received: every message by
// name, every field with its value, the encrypted ones decrypted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cn/login.h"
#include "cn/network.h"
#include "crypto/md5.h"
#include "crypto_vectors.inc"
#include "game_msgs.h"
#include "tests/integration/wireshark/tshark_output.h"
#include "tests/support/process.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tests/support/net_test_env.h"

namespace {

using testsupport::Process;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kKeyHex[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const char kKeySpaced[] = "0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 d2 e1 f0";
const int kAccount = 20071;
const char kPassword[] = "open sesame";
const unsigned kTick = 0x12345678;

std::string Hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<const unsigned char*>(p)[i];
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string SourceDir() {
  const char* s = std::getenv("CN_SOURCE_DIR");
  return s ? s : ".";
}
std::string BinaryDir() {
  const char* s = std::getenv("CN_BINARY_DIR");
  return s ? s : ".";
}

// Runs a program to its end; its output (standard output and error) in *out.
int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath, std::string* out,
             int timeoutMs = 60000) {
  std::remove(logPath.c_str());
  Process p;
  if (!p.Start(argv, logPath)) return -1;
  const int status = p.Wait(timeoutMs);
  *out = ReadFile(logPath);
  return testsupport::ExitCode(status);
}

// tshark with the dissector at lua (and extra scripts) on the capture, -V.
// Fails the test when a Lua error shows anywhere: tshark exits 0 on one.
std::string Tshark(const std::string& lua, const std::string& pcap, const std::string& workDir,
                   const std::vector<std::string>& extra, const std::vector<std::string>& scripts = {}) {
  // Heuristics first: a client's ephemeral port may be one that tshark
  // gives to another protocol, which would otherwise be tried first.
  std::vector<std::string> argv = {"tshark", "-n", "-o", "tcp.try_heuristic_first:TRUE", "-X", "lua_script:" + lua};
  for (const std::string& sc : scripts) argv.insert(argv.end(), {"-X", "lua_script:" + sc});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-r", pcap, "-V"});
  std::string out;
  const int rc = RunToEnd(argv, workDir + "/tshark.out", &out);
  EXPECT_EQ(rc, 0) << out.substr(0, 4000);
  for (const char* bad : {"Lua Error", "tshark: Lua", "Lua: Error", "lua_script", "attempt to"})
    EXPECT_EQ(out.find(bad), std::string::npos) << "\"" << bad << "\" in the output:\n" << out.substr(0, 6000);
  // The dissector ran: tshark skips a script silently where it may not run one.
  EXPECT_NE(out.find("ClientNetwork"), std::string::npos)
      << "the dissector did not run (as root, tshark runs Lua scripts only where /etc/wireshark/init.lua sets "
         "run_user_scripts_when_superuser = true):\n"
      << out.substr(0, 4000);
  return out;
}

// The records the session sends and the server answers with, as the game
// builds them from the generated header.
struct Records {
  SPing ping{};
  SLogin login{};
  SInventory inventory{};
  SEvents events{};
  SChat chat{};
  SMove move{};
  Records() {
    ping.dwZero = 0;
    ping.dwTick = kTick;
    login.dwAccount = kAccount;
    std::strcpy(login.szName, "Aria");
    login.wClientVersion = 3;
    inventory.dwOwner = kAccount;
    inventory.wCount = 2;
    inventory.astItems[0].dwItemId = 501;
    inventory.astItems[0].wStack = 5;
    std::strcpy(inventory.astItems[0].szLabel, "healing potion");
    inventory.astItems[1].dwItemId = 502;
    inventory.astItems[1].wStack = 1;
    std::strcpy(inventory.astItems[1].szLabel, "short sword");
    inventory.dGold = 1250.5;
    events.byCount = 2;
    events.astEvents[0].byKind = 1;
    events.astEvents[0].stEvent.stDamage.dwTarget = kAccount;
    events.astEvents[0].stEvent.stDamage.iAmount = -12;
    events.astEvents[1].byKind = 9;  // no such case: the default, a note
    std::strcpy(events.astEvents[1].stEvent.stNote.szText, "night falls over the harbour");
    events.tWhen = 1700000000;
    chat.byChannel = 1;
    chat.dwFrom = kAccount;
    std::strcpy(chat.szText, "hello over ten-byte reads");
    move.dwActor = kAccount;
    move.stFrom = SPos{10.0f, -20.5f, 0.25f};
    move.stTo = SPos{12.5f, -20.5f, 0.0f};
    move.nSpeed = -120;
    move.llStartTime = 1700000000123LL;
  }
};

class WiresharkCapture : public ::testing::Test {
 protected:
  // One session for all cases: captured once, read by tshark in each.
  static void SetUpTestSuite() {
    s_ = new Shared;
    s_->Record();
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }

  struct Shared {
    testsupport::TempDir dir{"cn-wireshark"};
    Records rec;
    std::string lua, pcap, passwordKeyHex, error;
    uint16_t gamePort = 0, accountPort = 0;
    bool ready = false;

    void Record();
    bool Login();
    bool Play(uint16_t port);
  };

  void SetUp() override {
    ASSERT_NE(s_, nullptr);
    ASSERT_TRUE(s_->ready) << s_->error;
  }

  std::string Tshark(const std::vector<std::string>& extra, const std::vector<std::string>& scripts = {}) {
    return ::Tshark(s_->lua, s_->pcap, s_->dir.path(), extra, scripts);
  }

  std::vector<std::string> Ports() const {
    return {"-o", "cn.port:" + std::to_string(s_->gamePort), "-o", "cnlogin.port:" + std::to_string(s_->accountPort)};
  }

  static Shared* s_;
};

WiresharkCapture::Shared* WiresharkCapture::s_ = nullptr;

void WiresharkCapture::Shared::Record() {
  const std::string schema = SourceDir() + "/examples/game.xml";
  lua = dir.File("game.lua");
  pcap = dir.File("session.pcap");
  std::string out;
  if (RunToEnd({BinaryDir() + "/tools/protoc/cn-protoc", "dissector", schema, "-o", lua}, dir.File("protoc.out"),
               &out) != 0) {
    error = "cn-protoc dissector failed: " + out;
    return;
  }
  testsupport::WorkDir work(true, schema);  // the connection's description, from the same schema
  if (!work.error().empty()) {
    error = work.error();
    return;
  }
  const std::string script = "on 1005 reply 1002 " + Hex(&rec.inventory, sizeof rec.inventory) + "\n" +
                             "on 1005 reply 1003 " + Hex(&rec.events, sizeof rec.events) + "\n" +
                             "on 1000 echo\non 1001 echo\n";
  testsupport::RefServerPeer server;
  const std::string scriptPath = server.WriteTempFile("replies.txt", script);
  const std::string passwordPath = server.WriteTempFile("passwords.txt", std::string(kPassword) + "\n");
  // After the first two messages the server reads ten bytes at a time, so
  // the later packages reach it (and the capture) split over segments.
  if (!server.Start({"--proto",
                     work.DescriptionPath(),
                     "--key",
                     kKeyHex,
                     "--script",
                     scriptPath,
                     "--pcap",
                     pcap,
                     "--fault",
                     "slow-read",
                     "--fault-after",
                     "2",
                     "--slow-bytes",
                     "10",
                     "--slow-interval-ms",
                     "2",
                     "--account-port",
                     "0",
                     "--account",
                     std::to_string(kAccount),
                     "--password-file",
                     passwordPath,
                     "--kiv-text1",
                     "Aria of Northwind",
                     "--kiv-value",
                     "1200",
                     "--kiv-text2",
                     "guild-7"}) ||
      !server.WaitForLines("account service listening on ", 1, 5000)) {
    error = "cn-refserver did not start: " + server.Log();
    return;
  }
  gamePort = server.port();
  accountPort = static_cast<uint16_t>(std::atoi(server.Lines("account service listening on ")[0].c_str() + 29));
  unsigned char digest[16], key[16];
  cn::crypto::Md5Digest(digest, reinterpret_cast<const unsigned char*>(kPassword), std::strlen(kPassword));
  cn::crypto::Md5Digest(key, digest, 16);
  passwordKeyHex = Hex(key, 16);
  if (!InitWinSock()) {
    error = "InitWinSock failed";
    return;
  }
  const bool ok = Login() && Play(gamePort);
  UnInitWinSock();
  server.Stop();  // the capture is whole once the server has ended its sessions
  if (!ok) {
    error += "\n" + server.Log();
    return;
  }
  ready = true;
}

bool WiresharkCapture::Shared::Login() {
  CLoginSocket login;
  login.Init("127.0.0.1", accountPort, nullptr);
  if (!login.Connect() ||
      !login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(kPassword), LOGIN_PASSWORD_TEXT)) {
    error = "the login request was not sent";
    return false;
  }
  int result = LOGIN_RESULT_PENDING;
  testsupport::WaitFor([&] { return !login.Update() || (result = login.GetResult()) != LOGIN_RESULT_PENDING; }, 5000);
  login.Close();
  if (result != LOGIN_RESULT_ACCEPTED) error = "login result " + std::to_string(result);
  return result == LOGIN_RESULT_ACCEPTED;
}

bool WiresharkCapture::Shared::Play(uint16_t port) {
  CNetwork* net = nullptr;
  if (!CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), port, nullptr)) {
    error = "CNetwork::Create failed";
    return false;
  }
  auto next = [&](int id) {
    tagCSSvrPkg* r = nullptr;
    testsupport::WaitFor([&] { return (r = net->RecvMsg()) != nullptr; }, 5000);
    const bool got = r && r->stHead.shMsgID == id;
    if (!got)
      error = "expected message " + std::to_string(id) + ", got " + (r ? std::to_string(r->stHead.shMsgID) : "none");
    if (r) net->FreeRecvMsg(r);
    return got;
  };
  const bool ok = testsupport::WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 10000) &&
                  next(1028) && net->SendMsg(1, &rec.ping, sizeof rec.ping) && next(1) &&
                  net->SendMsg(1005, &rec.login, sizeof rec.login) && next(1002) && next(1003) &&
                  net->SendMsg(1000, &rec.chat, sizeof rec.chat) && next(1000) &&
                  net->SendMsg(1001, &rec.move, sizeof rec.move) && next(1001);
  if (!ok && error.empty()) error = "the session stopped early (state " + std::to_string(net->GetState()) + ")";
  CNetwork::Destroy(net);
  return ok;
}

struct Expected {
  std::string title;  // after "ClientNetwork game package, "
  bool encrypted;
  std::vector<std::string> lines;  // in this order within the package
};

std::vector<Expected> SessionPackages(const Records& r) {
  const std::string acct = std::to_string(kAccount);
  const std::vector<std::string> chat = {"byChannel: 1", "dwFrom: " + acct, std::string("szText: ") + r.chat.szText};
  const std::vector<std::string> move = {"dwActor: " + acct,
                                         "stFrom (SPos)",
                                         "fX: 10",
                                         "fY: -20.5",
                                         "fZ: 0.25",
                                         "stTo (SPos)",
                                         "fX: 12.5",
                                         "fY: -20.5",
                                         "fZ: 0",
                                         "nSpeed: -120",
                                         "llStartTime: 1700000000123"};
  return {
      {"game_key (1028), from the server",
       true,
       {"Message id: 1028", "[Key in force: 00000000000000000000000000000000]", "dwSession: 0",
        std::string("abyKey: ") + kKeySpaced + " [16]", std::string("[Game key installed: ") + kKeyHex + "]"}},
      {"ping (1), to the server", false, {"dwZero: 0", "dwTick: " + std::to_string(kTick)}},
      {"ping_answer (1), from the server", false, {"dwTick: " + std::to_string(kTick), "[Ping in frame: ", "[Delay: "}},
      {"login (1005), to the server",
       true,
       {std::string("[Key in force: ") + kKeyHex + "]", "dwAccount: " + acct, "szName: Aria", "wClientVersion: 3"}},
      {"inventory (1002), from the server",
       true,
       {"dwOwner: " + acct, "wCount: 2", "astItems (SItem[2])", "[0]", "dwItemId: 501", "wStack: 5",
        "szLabel: healing potion", "[1]", "dwItemId: 502", "wStack: 1", "szLabel: short sword", "dGold: 1250.5"}},
      {"events (1003), from the server",
       true,
       {"byCount: 2", "astEvents (SEventRec[2])", "byKind: 1", "stEvent (UEvent): case stDamage", "Size field: 8",
        "dwTarget: " + acct, "iAmount: -12", "byKind: 9", "stEvent (UEvent): case stNote", "Size field: 33",
        "szText: night falls over the harbour", "tWhen: 1700000000"}},
      {"chat (1000), to the server", true, chat},
      {"chat (1000), from the server", true, chat},
      {"move (1001), to the server", true, move},
      {"move (1001), from the server", false, move},  // the one id sent encrypted, answered plain
  };
}

const char kGame[] = "ClientNetwork game package, ";

TEST_F(WiresharkCapture, EveryMessageByNameAndFieldInBothPasses) {
  // tshark -2 dissects everything twice, as the GUI does when a packet is
  // selected: the keys must follow the session on both passes.
  for (const std::vector<std::string>& pass : {std::vector<std::string>{}, std::vector<std::string>{"-2"}}) {
    SCOPED_TRACE(pass.empty() ? "one pass" : "two passes");
    std::vector<std::string> args = Ports();
    args.insert(args.end(), pass.begin(), pass.end());
    const wstest::Output out = wstest::ParseTshark(Tshark(args), "ClientNetwork ");
    std::vector<const wstest::Package*> game;
    for (const wstest::Package& p : out.packages)
      if (p.title.compare(0, sizeof kGame - 1, kGame) == 0) game.push_back(&p);
    const std::vector<Expected> want = SessionPackages(s_->rec);
    ASSERT_EQ(game.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].title);
      EXPECT_EQ(game[i]->title, kGame + want[i].title);
      std::string why;
      EXPECT_TRUE(wstest::HasLinesInOrder(*game[i], want[i].lines, &why)) << why;
      EXPECT_TRUE(wstest::HasLinesInOrder(*game[i], {want[i].encrypted ? "[Encrypted: True]" : "[Encrypted: False]"},
                                          &why))
          << why;
      for (const std::string& l : game[i]->lines) EXPECT_EQ(l.find("Expert Info (Warning"), std::string::npos) << l;
    }
    // The inventory and the events left the server in one write: one segment.
    EXPECT_EQ(game[4]->frame, game[5]->frame);
    // The chat reached the server ten bytes at a time: tshark put it together.
    const std::string& chatFrame = out.frames[game[6]->frame];
    std::string bodyLen;
    for (const std::string& l : game[6]->lines)
      if (l.compare(0, 13, "Body length: ") == 0) bodyLen = l.substr(13);
    EXPECT_NE(chatFrame.find("Reassembled TCP Segments (" + std::to_string(16 + std::atoi(bodyLen.c_str())) +
                             " bytes)"),
              std::string::npos)
        << chatFrame;
    EXPECT_NE(chatFrame.find("(10)"), std::string::npos) << chatFrame;
  }
  // The synthesised TCP headers hang together: no segment seems lost or
  // acknowledged before it was seen.
  const std::string text = Tshark(Ports());
  for (const char* odd : {"previous segment not captured", "ACKed segment that wasn't captured", "Retransmission",
                          "Out-Of-Order", "Bad checksum"})
    EXPECT_EQ(text.find(odd), std::string::npos) << odd;
}

TEST_F(WiresharkCapture, LoginShownWithoutWhatWouldRevealThePassword) {
  // The key comes from a file the dissector reads: a command line shows in
  // every local user's process list.
  const std::string keys = s_->dir.File("login.keys");
  ASSERT_TRUE(WriteFile(keys, "30000:" + std::string(32, '0') + "\n" + std::to_string(kAccount) + ":" +
                                  s_->passwordKeyHex + "\n"));
  std::vector<std::string> args = Ports();
  args.insert(args.end(), {"-o", "cnlogin.password_key_file:" + keys});
  const std::string text = Tshark(args);
  const wstest::Output out = wstest::ParseTshark(text, "ClientNetwork account login");
  ASSERT_EQ(out.packages.size(), 2u) << text.substr(0, 4000);
  std::string why;
  EXPECT_TRUE(wstest::HasLinesInOrder(out.packages[0],
                                      {"Length: 62", "Start marker: 02 0a 09", "Command: login (0x0037)",
                                       "Sequence: ", "Account: " + std::to_string(kAccount),
                                       "Body key (in clear): ", "Tag: 0x14", "Password proof: ", "End marker: 0x03"},
                                      &why))
      << why;
  EXPECT_TRUE(wstest::HasLinesInOrder(out.packages[1],
                                      {"Command: login (0x0037)", "Status: accepted (0)", "dwValue: 1200",
                                       "byText1Len: 17", "szText1: Aria of Northwind", "szText2: guild-7",
                                       "[Request in frame: "},
                                      &why))
      << why;
  // Neither the password nor its key shows, whatever the form.
  std::string spaced;
  for (size_t i = 0; i < s_->passwordKeyHex.size(); i += 2) spaced += (i ? " " : "") + s_->passwordKeyHex.substr(i, 2);
  for (const std::string& secret : {std::string(kPassword), s_->passwordKeyHex, spaced})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Without the key the reply stays encrypted, and says so.
  const std::string plain = Tshark(Ports());
  EXPECT_NE(plain.find("No password key for account " + std::to_string(kAccount)), std::string::npos);
  EXPECT_EQ(plain.find("szText1: "), std::string::npos);
}

TEST_F(WiresharkCapture, BodiesThatDoNotDecryptAreMarkedNotHidden) {
  // A wrong initial key: the game key message cannot be read, so no game key
  // is installed and every encrypted body after it fails too; the plain ones
  // still decode.
  std::vector<std::string> args = Ports();
  args.insert(args.end(), {"-o", "cn.initial_key:" + std::string(32, 'f')});
  const wstest::Output out = wstest::ParseTshark(Tshark(args), kGame);
  const std::vector<Expected> want = SessionPackages(s_->rec);
  ASSERT_EQ(out.packages.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    std::string why;
    if (want[i].encrypted) {
      EXPECT_TRUE(wstest::HasLinesInOrder(out.packages[i],
                                          {"Body: ", "[Expert Info (Warning/Decryption): Body does not decrypt"}, &why))
          << why;
    } else {
      EXPECT_TRUE(wstest::HasLinesInOrder(out.packages[i], want[i].lines, &why)) << why;
    }
  }
}

TEST_F(WiresharkCapture, HeuristicFindsTheGameStreamWithoutAPort) {
  // No port given: the head heuristic takes the stream, the game key tells
  // which end is the server.
  const wstest::Output out = wstest::ParseTshark(Tshark({}), kGame);
  const std::vector<Expected> want = SessionPackages(s_->rec);
  ASSERT_EQ(out.packages.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(out.packages[i].title, kGame + want[i].title);
    std::string why;
    EXPECT_TRUE(wstest::HasLinesInOrder(out.packages[i], want[i].lines, &why)) << why;
  }
}

// The dissector's Lua cipher against the fixed vectors the C++ cipher is
// held to.
TEST_F(WiresharkCapture, LuaCipherMatchesTheVectorsOfTheModule) {
  auto lit = [](const unsigned char* p, size_t n) {
    std::string s = "\"";
    char b[8];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "\\%u", p[i]);
      s += b;
    }
    return s + "\"";
  };
  std::string lua = "local c = assert(loadfile(" +
                    lit(reinterpret_cast<const unsigned char*>(s_->lua.data()), s_->lua.size()) +
                    "))('cn-cipher')\nlocal bad, n = {}, 0\n"
                    "local function check(ok, what) n = n + 1; if not ok then bad[#bad + 1] = what end end\n";
  for (size_t i = 0; i < sizeof cryptovec::kBlocks / sizeof cryptovec::kBlocks[0]; ++i) {
    const cryptovec::BlockCase& b = cryptovec::kBlocks[i];
    const std::string k = lit(b.key, 16), p = lit(b.plain, 8), x = lit(b.cipher, 8);
    lua += "check(c.encrypt_block(" + p + ", " + k + ") == " + x + ", 'encrypt block " + std::to_string(i) + "')\n";
    lua += "check(c.decrypt_block(" + x + ", " + k + ") == " + p + ", 'decrypt block " + std::to_string(i) + "')\n";
  }
  const std::string key = lit(cryptovec::kPaddedKey, 16);
  for (const cryptovec::PaddedCase& pc : cryptovec::kPadded)
    lua += "check(c.padded_decrypt(" + lit(pc.cipher, static_cast<size_t>(pc.cipherLen)) + ", " + key +
           ") == " + lit(pc.data, static_cast<size_t>(pc.dataLen)) + ", 'padded " + std::to_string(pc.dataLen) + "')\n";
  for (int i = 0; i < 7; ++i)
    lua += "check(c.padded_decrypt(" + lit(cryptovec::kBadTail[i], 24) + ", " + key + ") == nil, 'bad tail " +
           std::to_string(i) + "')\n";
  lua += "check(c.padded_decrypt(string.rep('\\0', 12), " + key + ") == nil, 'short')\n";
  lua +=
      "print(#bad == 0 and ('cn cipher vectors: ' .. n .. ' passed') or ('cn cipher vectors FAILED: ' .. "
      "table.concat(bad, ', ')))\n";
  const std::string script = s_->dir.File("vectors.lua");
  ASSERT_TRUE(WriteFile(script, lua));
  const std::string out = Tshark(Ports(), {script});
  const size_t cases = 2 * (sizeof cryptovec::kBlocks / sizeof cryptovec::kBlocks[0]) +
                       sizeof cryptovec::kPadded / sizeof cryptovec::kPadded[0] + 7 + 1;
  EXPECT_NE(out.find("cn cipher vectors: " + std::to_string(cases) + " passed"), std::string::npos)
      << out.substr(0, 3000);
}

// The server's fault modes seen in the capture: a head the client refuses
// is marked as such (and is the last package of the stream), not lost.
TEST(WiresharkFaults, HeadsOutOfRangeAreMarked) {
  const struct {
    const char* fault;
    const char* mark;
  } kCases[] = {
      {"bad-head", "Head length 17, body length 0: the receiver fails the connection"},
      {"long-body", "Head length 16, body length 49153: the receiver fails the connection"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    testsupport::TempDir dir("cn-wireshark-fault");
    const std::string schema = SourceDir() + "/examples/game.xml", lua = dir.File("game.lua"),
                      pcap = dir.File("fault.pcap");
    std::string out;
    ASSERT_EQ(RunToEnd({BinaryDir() + "/tools/protoc/cn-protoc", "dissector", schema, "-o", lua}, dir.File("p.out"),
                       &out),
              0)
        << out;
    {
      testsupport::WorkDir work(true, schema);
      ASSERT_TRUE(work.error().empty()) << work.error();
      testsupport::RefServerPeer server;
      ASSERT_TRUE(server.Start({"--proto", work.DescriptionPath(), "--key", kKeyHex, "--pcap", pcap, "--fault",
                                c.fault}))
          << server.Log();
      ASSERT_TRUE(InitWinSock());
      CNetwork* net = nullptr;
      ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
      // Failed once the game has taken what came before the bad head.
      EXPECT_TRUE(testsupport::WaitFor(
          [&] {
            while (tagCSSvrPkg* rec = net->RecvMsg()) net->FreeRecvMsg(rec);
            return net->GetState() == NETWORK_STATE_FAILED;
          },
          10000))
          << "state " << net->GetState();
      CNetwork::Destroy(net);
      UnInitWinSock();
      server.Stop();
    }
    const wstest::Output o = wstest::ParseTshark(Tshark(lua, pcap, dir.path(), {}), kGame);
    ASSERT_EQ(o.packages.size(), 2u);
    EXPECT_EQ(o.packages[0].title, std::string(kGame) + "game_key (1028), from the server");
    EXPECT_EQ(o.packages[1].title, std::string(kGame) + "head out of range, from the server");
    std::string why;
    EXPECT_TRUE(wstest::HasLinesInOrder(o.packages[1],
                                        {"Package head", std::string("[Expert Info (Error/Malformed): ") + c.mark},
                                        &why))
        << why;
  }
}

// The capture goes to a file: standard output carries the tools' own lines.
TEST(CaptureOption, StandardOutputIsAUsageError) {
  testsupport::TempDir dir("cn-wireshark-cli");
  const struct {
    const char* tool;
    const char* message;
  } kCases[] = {
      {"refserver/cn-refserver", "cn-refserver: --pcap: the capture goes to a file"},
      {"demo/cn-demo", "cn-demo: --pcap: the capture goes to a file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool);
    std::string out;
    EXPECT_EQ(RunToEnd({BinaryDir() + "/tools/" + c.tool, "--pcap", "-"}, dir.File("out"), &out), 2) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

// tshark on a capture that may be cut or spoilt: its exit status is not
// looked at (a file cut in a record is an error of its own), any Lua error
// fails the test.
std::string TsharkOnDamaged(const std::string& lua, const std::string& pcap, const std::string& workDir,
                            const std::vector<std::string>& extra, const std::string& what) {
  std::vector<std::string> argv = {"tshark", "-n", "-o", "tcp.try_heuristic_first:TRUE", "-X", "lua_script:" + lua};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-r", pcap, "-V"});
  std::string out;
  RunToEnd(argv, workDir + "/tshark-damaged.out", &out);
  for (const char* bad : {"Lua Error", "Lua: Error", "tshark: Lua", "attempt to", "out of bounds", "stack traceback"})
    EXPECT_EQ(out.find(bad), std::string::npos) << what << ": \"" << bad << "\" in the output:\n"
                                                << out.substr(0, 6000);
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Captures limited during capture (editcap -s): every package whose bytes
// were cut says so, no head that was in range is called out of range, and
// nothing raises a Lua error.
TEST_F(WiresharkCapture, CapturesCutShortShowTheNoteAndRaiseNoLuaError) {
  const int kSnaps[] = {41, 44, 50, 56, 60, 64, 70, 80, 100, 140};
  for (int snap : kSnaps) {
    SCOPED_TRACE("editcap -s " + std::to_string(snap));
    const std::string cut = s_->dir.File("cut.pcap");
    std::string out;
    ASSERT_EQ(RunToEnd({"editcap", "-s", std::to_string(snap), s_->pcap, cut}, s_->dir.File("editcap.out"), &out), 0)
        << out;
    const std::string text = TsharkOnDamaged(s_->lua, cut, s_->dir.path(), Ports(), "-s " + std::to_string(snap));
    const size_t bad = text.find("out of range");
    EXPECT_EQ(bad, std::string::npos) << text.substr(bad > 3000 ? bad - 3000 : 0, 4000);
    EXPECT_GT(Count(text, "limited during capture"), 0u) << text.substr(0, 6000);
  }
}

// Seeded random damage to the real capture: cut at a byte, limited to a
// random length, or bytes flipped. tshark may refuse the file, never with a
// Lua error. CN_TSHARK_MUTATIONS sets the number of cases (a longer run:
// scripts/tshark_mutations.sh).
TEST_F(WiresharkCapture, RandomlyDamagedCapturesRaiseNoLuaError) {
  const char* env = std::getenv("CN_TSHARK_MUTATIONS");
  const int cases = env ? std::atoi(env) : 12;
  const std::string whole = ReadFile(s_->pcap);
  ASSERT_GT(whole.size(), 100u);
  uint32_t state = 0x2545F491u;
  auto next = [&state](uint32_t n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % n;
  };
  for (int i = 0; i < cases; ++i) {
    std::string bytes = whole;
    std::string what;
    const std::string damaged = s_->dir.File("damaged.pcap");
    switch (i % 3) {
      case 0: {
        const uint32_t at = 24 + next(static_cast<uint32_t>(bytes.size() - 24));
        bytes.resize(at);
        what = "cut at byte " + std::to_string(at);
        break;
      }
      case 1: {
        const int snap = 40 + static_cast<int>(next(200));
        ASSERT_TRUE(WriteFile(damaged + ".in", whole));
        std::string out;
        ASSERT_EQ(RunToEnd({"editcap", "-s", std::to_string(snap), damaged + ".in", damaged},
                           s_->dir.File("editcap.out"), &out),
                  0)
            << out;
        bytes = ReadFile(damaged);
        what = "editcap -s " + std::to_string(snap);
        break;
      }
      default: {
        const int flips = 1 + static_cast<int>(next(8));
        what = std::to_string(flips) + " bytes flipped at";
        for (int k = 0; k < flips; ++k) {
          // After the file head and the first record head: the records' own
          // lengths are flipped too now and then.
          const uint32_t at = 40 + next(static_cast<uint32_t>(bytes.size() - 40));
          bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + next(255)));
          what += " " + std::to_string(at);
        }
        break;
      }
    }
    SCOPED_TRACE(what);
    ASSERT_TRUE(WriteFile(damaged, bytes));
    TsharkOnDamaged(s_->lua, damaged, s_->dir.path(), Ports(), what);
  }
}

// Login replies that the module refuses, captured from a hostile account
// server: the dissector shows them as refused, with the module's reason,
// never as accepted.
TEST(WiresharkLogin, RepliesTheModuleRefusesAreShownRefused) {
  const struct {
    const char* name;
    std::vector<std::string> server;
    const char* password;
    int result;
    const char* shown;
  } kCases[] = {
      {"command 0x0038",
       {"--account-mode", "command-38"},
       kPassword,
       LOGIN_RESULT_FAILED,
       "Refused by the client: malformed: command 0x0038, not the login's 0x0037"},
      {"a wrong password",
       {"--account-refused-status", "7"},
       "not the password",
       LOGIN_RESULT_FAILED,
       "Refused by the client: refused: "},
      {"accepted", {}, kPassword, LOGIN_RESULT_ACCEPTED, "ClientNetwork account login, reply, accepted"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("cn-wireshark-login");
    const std::string lua = dir.File("game.lua"), pcap = dir.File("login.pcap");
    std::string out;
    ASSERT_EQ(RunToEnd({BinaryDir() + "/tools/protoc/cn-protoc", "dissector", SourceDir() + "/examples/game.xml", "-o",
                        lua},
                       dir.File("p.out"), &out),
              0)
        << out;
    uint16_t port = 0;
    int result = -1;
    {
      testsupport::RefServerPeer server;
      const std::string passwords = server.WriteTempFile("pw", std::string(kPassword) + "\n");
      std::vector<std::string> opts = {"--account-port",  "0",       "--account", std::to_string(kAccount),
                                       "--password-file", passwords, "--pcap",    pcap};
      opts.insert(opts.end(), c.server.begin(), c.server.end());
      ASSERT_TRUE(server.Start(opts)) << server.Log();
      ASSERT_TRUE(server.WaitForLines("account service listening on ", 1, 5000)) << server.Log();
      port = static_cast<uint16_t>(std::atoi(server.Lines("account service listening on ")[0].c_str() + 29));
      ASSERT_TRUE(InitWinSock());
      CLoginSocket login;
      login.Init(const_cast<char*>("127.0.0.1"), port, nullptr);
      ASSERT_TRUE(login.Connect());
      ASSERT_TRUE(login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(c.password), LOGIN_PASSWORD_TEXT));
      result = LOGIN_RESULT_PENDING;
      testsupport::WaitFor([&] { return !login.Update() || (result = login.GetResult()) != LOGIN_RESULT_PENDING; },
                           5000);
      login.Close();
      UnInitWinSock();
      server.Stop();
    }
    EXPECT_EQ(result, c.result);
    unsigned char digest[16], key[16];
    cn::crypto::Md5Digest(digest, reinterpret_cast<const unsigned char*>(kPassword), std::strlen(kPassword));
    cn::crypto::Md5Digest(key, digest, 16);
    const std::string keys = dir.File("keys");
    ASSERT_TRUE(WriteFile(keys, std::to_string(kAccount) + ":" + Hex(key, 16) + "\n"));
    const std::string text = Tshark(lua, pcap, dir.path(),
                                    {"-o", "cnlogin.port:" + std::to_string(port), "-o",
                                     "cnlogin.password_key_file:" + keys});
    EXPECT_NE(text.find(c.shown), std::string::npos) << text.substr(0, 6000);
    if (c.result != LOGIN_RESULT_ACCEPTED) {
      EXPECT_EQ(text.find(", accepted"), std::string::npos) << text.substr(0, 6000);
      EXPECT_EQ(text.find("Status: accepted"), std::string::npos) << text.substr(0, 6000);
    }
  }
}

// Names from a hostile schema: a control character (a newline that would end
// the Lua comment or string it stands in) is refused by cn-protoc at the
// element's line; printable quotes, brackets and backslashes are written
// escaped, and the generated file runs nothing of them when tshark loads it.
TEST_F(WiresharkCapture, NamesFromTheSchemaNeverRunAsCode) {
  // Names are short (31 characters at most): the code writes a file in
  // tshark's working folder, which is this test's.
  const std::string marker = "cnR";
  const std::string code = "io.open('" + marker + "','w')";
  const std::string nl = "&#10;" + code + "&#10;--";
  const struct {
    const char* name;
    std::string from, to;  // in examples/game.xml
    int line;              // the element's line when refused, 0 when accepted
  } kCases[] = {
      {"protocol name with a newline", "<protocol name=\"game\">", "<protocol name=\"game" + nl + "\">", 6},
      {"library name with a newline", "<library id=\"1\" name=\"server\">",
       "<library id=\"1\" name=\"server" + nl + "\">", 91},
      {"message name with a carriage return", "<message id=\"1000\" name=\"chat\"",
       "<message id=\"1000\" name=\"chat&#13;" + code + "\"", 92},
      {"printable quotes and brackets", "<protocol name=\"game\">", "<protocol name=\"&quot;]]" + code + "--[[\\\">",
       0},
      {"message name closing its string", "<message id=\"1000\" name=\"chat\"",
       "<message id=\"1000\" name=\"c&quot;} " + code + " x={&quot;\"", 0},
  };
  const std::string base = ReadFile(SourceDir() + "/examples/base.xml");
  const std::string game = ReadFile(SourceDir() + "/examples/game.xml");
  ASSERT_TRUE(WriteFile(s_->dir.File("base.xml"), base));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(marker.c_str());
    std::string schema = game;
    const size_t at = schema.find(c.from);
    ASSERT_NE(at, std::string::npos);
    schema.replace(at, c.from.size(), c.to);
    const std::string path = s_->dir.File("hostile.xml"), lua = s_->dir.File("hostile.lua");
    ASSERT_TRUE(WriteFile(path, schema));
    std::remove(lua.c_str());
    std::string out;
    const int rc = RunToEnd({BinaryDir() + "/tools/protoc/cn-protoc", "dissector", path, "-o", lua},
                            s_->dir.File("hostile.out"), &out);
    if (c.line > 0) {
      EXPECT_NE(rc, 0) << out;
      EXPECT_NE(out.find("hostile.xml:" + std::to_string(c.line) + ":"), std::string::npos) << out;
      EXPECT_NE(out.find("control character"), std::string::npos) << out;
    } else {
      ASSERT_EQ(rc, 0) << out;
    }
    if (rc == 0) {
      // Loaded by the real tshark, on the session's capture.
      TsharkOnDamaged(lua, s_->pcap, s_->dir.path(), Ports(), c.name);
    }
    EXPECT_TRUE(ReadFile(marker).empty() && !std::ifstream(marker).good()) << "the schema's code ran";
  }
}

}  // namespace
