// The reference server as a real process, spoken to by a bare TCP client that
// frames packages by hand: ping echo, the game key message, the per-id cipher
// seen from the server's side, the reply script and the fault modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tools/refserver/raw_client.h"
#include "tests/support/description_bytes.h"
#include "tests/support/refserver_peer.h"

namespace {

using rawclient::Bytes;
using rawclient::Client;
using rawclient::Package;

// The same key in two forms: the hex text goes to the server's --key option, the bytes below serve
// the client's own encryption and the comparisons. Change both together, or the key message check
// and the decrypted echoes fail.
const char kKeyHex[] = "00112233445566778899aabbccddeeff";
const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// The key message is decrypted with this key, since the client holds no other when it arrives.
// After --no-key it remains the key for ids that travel encrypted, as the script test shows.
const uint8_t kZeroKey[16] = {};
const int kWaitMs = 5000;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class RefServerTest : public ::testing::Test {
 protected:
  void StartServer(std::vector<std::string> options) {
    ASSERT_TRUE(server_.Start(options)) << server_.Log();
    ASSERT_TRUE(client_.Connect(server_.port()));
  }
  // Reads the key message and checks that it carries kKey under the zero key.
  void ExpectKeyMessage() {
    // This has to be the first read on the connection, because the key message comes before any
    // answer. Tests that pass --key call it before they read an echo.
    Package p;
    ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
    ASSERT_EQ(p.id, 1028);
    Bytes record;
    ASSERT_TRUE(rawclient::Decrypt(p.body, kZeroKey, &record));
    // The record is 8 leading bytes, expected to be zero, followed by the 16 bytes of the key: 8 +
    // 16 = 24.
    ASSERT_EQ(record.size(), 24u);
    EXPECT_EQ(Bytes(record.begin() + 8, record.end()), Bytes(kKey, kKey + 16));
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), Bytes(8, 0));
  }

  // Declared before client_, so the client is destroyed first and the server object outlives the
  // connection to it.
  testsupport::RefServerPeer server_;
  Client client_;
};

TEST_F(RefServerTest, PingIsEchoedByteForByte) {
  StartServer({"--no-key"});
  // The client's ping with tick 0x01020304, exactly as it goes on the wire.
  const Bytes ping = {0x00, 0x10, 0x00, 0x08, 0x00, 0x01, 0,    0,    0,    0,    0,    0,
                      0,    0,    0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
  // The head is 16 bytes with big-endian fields: head length 0x0010, body length 0x0008, id 0x0001
  // and, in the last two bytes, the checksum 0x10 ^ 0x08 ^ 0x01 = 0x19. The answer is read as raw
  // bytes rather than as a package, so that the head is compared too.
  ASSERT_TRUE(client_.SendBytes(ping));
  Bytes answer;
  ASSERT_TRUE(client_.ReadBytes(ping.size(), kWaitMs, &answer));
  EXPECT_EQ(answer, ping);
}

TEST_F(RefServerTest, KeyMessageComesFirstAndTheKeyThenRulesBothWays) {
  StartServer({"--key", kKeyHex});
  ExpectKeyMessage();
  Bytes record = Text("twelve bytes");
  ASSERT_TRUE(client_.Send(1100, rawclient::Encrypt(record, kKey)));
  Package p;
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1100);
  Bytes back;
  // The plaintexts are compared, not the ciphertexts, so the test does not depend on both ends
  // producing the same encrypted bytes.
  ASSERT_TRUE(rawclient::Decrypt(p.body, kKey, &back));
  EXPECT_EQ(back, record);
}

TEST_F(RefServerTest, KeyRecordSizeIsConfigurable) {
  StartServer({"--key", kKeyHex, "--key-record-size", "40"});
  Package p;
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  Bytes record;
  ASSERT_TRUE(rawclient::Decrypt(p.body, kZeroKey, &record));
  ASSERT_EQ(record.size(), 40u);
  // A larger record leaves the key where it was, in bytes 8 to 23. The 16 bytes after it are not
  // checked.
  EXPECT_EQ(Bytes(record.begin() + 8, record.begin() + 24), Bytes(kKey, kKey + 16));
}

TEST_F(RefServerTest, WithoutAKeyOptionEachConnectionGetsItsOwnKey) {
  StartServer({});
  // Both connections are open before either key is read, so the keys belong to two clients of one
  // running server.
  Client second;
  ASSERT_TRUE(second.Connect(server_.port()));
  Bytes keys[2];
  Client* clients[2] = {&client_, &second};
  for (int i = 0; i < 2; ++i) {
    Package p;
    ASSERT_TRUE(clients[i]->ReadPackage(kWaitMs, &p));
    ASSERT_EQ(p.id, 1028);
    Bytes record;
    ASSERT_TRUE(rawclient::Decrypt(p.body, kZeroKey, &record));
    ASSERT_EQ(record.size(), 24u);
    keys[i].assign(record.begin() + 8, record.end());
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[0], Bytes(16, 0));
}

// Which direction of each id travels encrypted, as the client sees it.
struct CipherCase {
  int16_t id;
  bool up;    // client to server
  bool down;  // server to client
};

TEST_F(RefServerTest, EchoFollowsThePerIdCipherRulesInBothDirections) {
  StartServer({"--key", kKeyHex, "--trace"});
  ExpectKeyMessage();
  // Id 1001 goes up encrypted and comes back plain, 1006 the other way round, 1022 is plain both
  // ways, and 1100 is encrypted both ways. The -5 checks that a negative id gets through the head
  // and the cipher rule unchanged.
  const CipherCase cases[] = {{1001, true, false},  {1006, false, true},  {1022, false, false},
                              {1023, false, false}, {1059, false, false}, {1064, false, true},
                              {1612, false, false}, {1100, true, true},   {-5, true, true}};
  // Counts the echoes, so that the wait below asks for exactly as many recv lines as there are
  // cases.
  size_t n = 0;
  for (const CipherCase& c : cases) {
    SCOPED_TRACE(c.id);
    Bytes record = Text("record of " + std::to_string(c.id));
    ASSERT_TRUE(client_.Send(c.id, c.up ? rawclient::Encrypt(record, kKey) : record));
    Package p;
    ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
    EXPECT_EQ(p.id, c.id);
    // For an id that comes down plain the body is already the record; only the encrypted ones are
    // replaced by their decrypted form.
    Bytes back = p.body;
    if (c.down) {
      ASSERT_TRUE(rawclient::Decrypt(p.body, kKey, &back));
    }
    EXPECT_EQ(back, record);
    ++n;
  }
  // The server saw every record in the clear.
  ASSERT_TRUE(server_.WaitForLines("recv ", n, kWaitMs));
  EXPECT_TRUE(server_.Lines("reject ").empty()) << server_.Log();
}

TEST_F(RefServerTest, BodyTheClientShouldHaveEncryptedIsRejected) {
  StartServer({"--no-key", "--trace"});
  // --no-key only leaves out the key message: 1100 still has to arrive encrypted, so plain text
  // fails in the server's decryption.
  ASSERT_TRUE(client_.Send(1100, Text("plain where a ciphertext belongs")));
  ASSERT_TRUE(server_.WaitForLines("reject 1100 decrypt", 1, kWaitMs)) << server_.Log();
  // Checked after the reject line has appeared, so the silence is measured once the server has
  // dealt with the package.
  EXPECT_TRUE(client_.QuietFor(200));
}

TEST_F(RefServerTest, HeadOnlyPackageIsEchoedAsHeadOnly) {
  StartServer({"--key", kKeyHex});
  ExpectKeyMessage();
  // An empty body is sent without encryption even though 1100 is an encrypted id. The echo must
  // likewise have length 0, not the ciphertext of an empty record.
  ASSERT_TRUE(client_.Send(1100, {}));
  Package p;
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1100);
  EXPECT_EQ(p.bodyLen, 0);
}

TEST_F(RefServerTest, SentHeadsCarryTheClientsChecksum) {
  StartServer({"--no-key"});
  ASSERT_TRUE(client_.Send(1022, Text("abc")));
  Package p;
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  // Head length, body length and id combined by exclusive or: 16 ^ 3 ^ 1022 = 1005. Id 1022
  // travels plain, so the body length stays 3.
  EXPECT_EQ(p.checksum, 16 ^ 3 ^ 1022);
}

// Packages the server refuses from the client end the connection.
struct BadInputCase {
  const char* name;
  Bytes bytes;
  bool closes;
};

TEST(RefServerInput, ChecksClientHeadsAsSoonAsTheyArrive) {
  Bytes longest = rawclient::Frame(1022, Bytes(16384, 7));
  Bytes headOnly17 = rawclient::Frame(1022, {});
  // Byte 1 is the low byte of the big-endian head length, which turns 16 into 17.
  headOnly17[1] = 17;
  // The body length 0x4001 is 16385, one more than the longest case above, and the id 0x03FE is
  // 1022. No body follows, so the server must refuse on the head alone; one that waited for the
  // body would run into the timeout.
  Bytes tooLong = {0, 16, 0x40, 0x01, 0x03, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const BadInputCase cases[] = {
      {"head length 17", headOnly17, true},
      {"body length 16385 (head only sent)", tooLong, true},
      {"body length 16384", longest, false},
  };
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RefServerPeer server;
    ASSERT_TRUE(server.Start({"--no-key"})) << server.Log();
    Client client;
    ASSERT_TRUE(client.Connect(server.port()));
    ASSERT_TRUE(client.SendBytes(c.bytes));
    if (c.closes) {
      // Starts at 1 so that the check for 0 passes only if the call really stored a count. Zero
      // means the server closed without sending anything first.
      size_t before = 1;
      EXPECT_TRUE(client.WaitForClose(kWaitMs, &before));
      EXPECT_EQ(before, 0u);
    } else {
      Package p;
      ASSERT_TRUE(client.ReadPackage(kWaitMs, &p));
      EXPECT_EQ(p.body, Bytes(16384, 7));
    }
  }
}

TEST_F(RefServerTest, ScriptSendsOnConnectRepliesDropsAndCloses) {
  std::string script = server_.WriteTempFile("replies.txt",
                                             "# greeting after the key\n"
                                             "on connect send 1022 00000000aa times 3 seq 0\n"
                                             "on connect send 1100 body:c0ffee   # as written\n"
                                             "on 1200 reply 1201 0102\n"
                                             "on 1200 reply 1202 -\n"
                                             "on 1300 drop\n"
                                             "on 1400 close\n"
                                             "on any echo as 1500\n");
  StartServer({"--no-key", "--script", script});
  Package p;
  for (uint8_t i = 0; i < 3; ++i) {
    // With --no-key there is no key message, so the script's greeting is the first thing to
    // arrive. "seq 0" overwrites the first four body bytes with a little-endian counter, giving 0,
    // 1 and 2 in front of the unchanged 0xaa.
    ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
    EXPECT_EQ(p.id, 1022);
    EXPECT_EQ(p.body, (Bytes{i, 0, 0, 0, 0xaa}));
  }
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1100);
  // The "body:" form goes out as written: 1100 is normally encrypted, yet these bytes are compared
  // without decrypting.
  EXPECT_EQ(p.body, (Bytes{0xc0, 0xff, 0xee}));

  // One message matches two reply rules, and both answers come in script order: 1201 with an
  // encrypted body, then 1202, whose "-" means a head without a body.
  ASSERT_TRUE(client_.Send(1200, rawclient::Encrypt(Text("x"), kZeroKey)));
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1201);
  Bytes plain;
  ASSERT_TRUE(rawclient::Decrypt(p.body, kZeroKey, &plain));
  EXPECT_EQ(plain, (Bytes{1, 2}));
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1202);
  EXPECT_EQ(p.bodyLen, 0);

  ASSERT_TRUE(client_.Send(1300, rawclient::Encrypt(Text("y"), kZeroKey)));
  // Sent right behind the 1300 so that the next package read shows whether that one was answered.
  // The echo follows the cipher rule of its new id: 1022 came in plain, but 1500 goes out
  // encrypted.
  ASSERT_TRUE(client_.Send(1022, Text("z")));
  ASSERT_TRUE(client_.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1500) << "the dropped message got no answer";
  ASSERT_TRUE(rawclient::Decrypt(p.body, kZeroKey, &plain));
  EXPECT_EQ(plain, Text("z"));

  ASSERT_TRUE(client_.Send(1400, {}));
  EXPECT_TRUE(client_.WaitForClose(kWaitMs));
}

TEST(RefServerCommandLine, BadOptionsExitWithAReason) {
  const std::vector<std::string> cases[] = {
      {"--fault", "sideways"}, {"--key", "0011"}, {"--port", "70000"},
      {"--bind", "10.0.0.1"},  {"--frobnicate"},  {"--script", "/nonexistent/script"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    testsupport::RefServerPeer server;
    // Start must fail here: "0011" is 2 bytes where a key has 16, and 70000 is above the largest
    // port, 65535.
    EXPECT_FALSE(server.Start(args, 5000));
    EXPECT_NE(server.Log().find("cn-refserver: "), std::string::npos) << server.Log();
  }
}

// The one-shot faults, each right after connecting or after the first message.
struct FaultCase {
  const char* mode;
  const char* after;
  size_t bytes;      // bytes that come before the server stops or closes
  uint16_t headLen;  // head fields of the faulty package
  uint16_t bodyLen;
  bool closes;
};

TEST(RefServerFaults, SendTheFaultyPackage) {
  // For close-mid, 26 bytes are the 16 of the head and 10 of the 32 body bytes it announces, so
  // the connection ends inside the package.
  const FaultCase cases[] = {
      {"bad-head", "0", 16, 17, 0, false},  {"long-body", "0", 16, 16, 49153, false},
      {"close-mid", "0", 26, 16, 32, true}, {"bad-head", "1", 16, 17, 0, false},
      {"close-mid", "1", 26, 16, 32, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " after " + c.after);
    testsupport::RefServerPeer server;
    // The drop script keeps the "go" message from being echoed, so the bytes read below can only
    // be those of the fault.
    ASSERT_TRUE(server.Start({"--no-key", "--fault", c.mode, "--fault-after", c.after, "--script",
                              server.WriteTempFile("s", "on any drop\n")}))
        << server.Log();
    Client client;
    ASSERT_TRUE(client.Connect(server.port()));
    if (std::string(c.after) == "1") {
      EXPECT_TRUE(client.QuietFor(200)) << "the fault waits for the first message";
      ASSERT_TRUE(client.Send(1022, Text("go")));
    }
    Bytes got;
    ASSERT_TRUE(client.ReadBytes(c.bytes, kWaitMs, &got));
    EXPECT_EQ(got[0] << 8 | got[1], c.headLen);
    EXPECT_EQ(got[2] << 8 | got[3], c.bodyLen);
    if (c.closes) {
      size_t more = 1;
      EXPECT_TRUE(client.WaitForClose(kWaitMs, &more));
      EXPECT_EQ(more, 0u);
    } else {
      EXPECT_TRUE(client.QuietFor(200));
    }
  }
}

TEST(RefServerFaults, SilentServerSendsNothingAndKeepsTheConnection) {
  testsupport::RefServerPeer server;
  ASSERT_TRUE(server.Start({"--key", kKeyHex, "--fault", "silent"})) << server.Log();
  Client client;
  ASSERT_TRUE(client.Connect(server.port()));
  // A ping would normally be echoed, so silence here covers both the key message set up by --key
  // and the answer.
  ASSERT_TRUE(client.Send(1, Bytes{0, 0, 0, 0, 0, 0, 0, 9}));
  EXPECT_TRUE(client.QuietFor(300)) << "no key message and no ping answer";
  ASSERT_TRUE(client.Send(1022, Text("still open")));
  EXPECT_TRUE(client.QuietFor(100));
}

TEST(RefServerFaults, SlowReaderHoldsTheClientBackButLosesNothing) {
  testsupport::RefServerPeer server;
  ASSERT_TRUE(server.Start({"--no-key", "--fault", "slow-read", "--slow-bytes", "64", "--slow-interval-ms", "5",
                            "--trace", "--script", server.WriteTempFile("s", "on any drop\n")}))
      << server.Log();
  Client client;
  ASSERT_TRUE(client.Connect(server.port()));
  // On a blocking socket the send would hang once the buffers are full; non-blocking, it returns
  // an error that the loop can recognise.
  ASSERT_EQ(cn::platform::SocketSetNonBlocking(client.socket(), true), 0);
  // Packages of 1,024 bytes go out until the socket takes no more: the server
  // reads far too slowly for 64 MiB to fit into the buffers on the way.
  Bytes pkg = rawclient::Frame(1022, Bytes(1008, 0x5A));
  size_t sent = 0;
  // Offset in the current package at which the next send goes on, since a send may take only part
  // of it. After 1000 of 1024 bytes the next send offers the last 24, and (1000 + 24) % 1024 is 0
  // again. Without it the stream would lose its package boundaries.
  size_t partial = 0;
  bool blocked = false;
  while (sent < (64u << 20) && !blocked) {
    int n = cn::platform::SocketSend(client.socket(), pkg.data() + partial, static_cast<int>(pkg.size() - partial));
    if (n < 0) {
      ASSERT_TRUE(cn::platform::SocketErrorIsWouldBlock(cn::platform::SocketLastError()));
      blocked = true;
    } else {
      sent += static_cast<size_t>(n);
      partial = (partial + static_cast<size_t>(n)) % pkg.size();
    }
  }
  EXPECT_TRUE(blocked);
  // The first packages arrive whole and in order all the same.
  ASSERT_TRUE(server.WaitForLines("recv 1022 ", 2, 20000)) << server.Log();
  std::string hex;
  for (int i = 0; i < 1008; ++i) hex += "5a";
  EXPECT_EQ(server.Lines("recv 1022 ")[0], "recv 1022 " + hex);
  EXPECT_EQ(server.Lines("recv 1022 ")[1], "recv 1022 " + hex);
}

}  // namespace

namespace {

// A description whose two libraries lay message 1100 out differently: the
// client sends (int at 0, short at 4) by library 2 and receives (short at 4,
// int at 0) by library 1, so an echo shows which library did what.
std::string SwappedDescription() {
  using descbytes::Msg;
  using descbytes::Num;
  // Fields go on the wire in the order listed, here the int and then the short, six bytes
  // together. The next type lists the same two fields the other way round at the same host
  // offsets.
  descbytes::Type fromClient{8, 1, 0, {Num(0, 4), Num(4, 2, 1, 4)}};
  descbytes::Type toClient{8, 1, 0, {Num(4, 2, 1, 4), Num(0, 4)}};
  descbytes::Type keyRecord{24, 1, 0, {Num(0, 1, 8, 2), Num(8, 1, 16, 3)}};
  // The second number of a Msg is an index into the type list passed to Build: 0 is fromClient, 1
  // toClient, 2 keyRecord. Reordering that list means changing these too. Id 1028 is only in
  // library 1 because only the server sends it.
  descbytes::Lib lib1{1, {Msg(1028, 2), Msg(1100, 1)}};
  descbytes::Lib lib2{2, {Msg(1100, 0)}};
  descbytes::Built built = descbytes::Build({fromClient, toClient, keyRecord}, {lib1, lib2});
  return std::string(built.bytes.begin(), built.bytes.end());
}

TEST(RefServerWithDescription, DecodesByLibrary2AndEncodesByLibrary1) {
  testsupport::RefServerPeer server;
  std::string proto = server.WriteTempFile("proto.bin", SwappedDescription());
  ASSERT_TRUE(server.Start({"--proto", proto, "--key", kKeyHex, "--trace"})) << server.Log();
  Client client;
  ASSERT_TRUE(client.Connect(server.port()));

  // The key record is 8 chars and 16 bytes: encoded as they stand.
  Package p;
  ASSERT_TRUE(client.ReadPackage(kWaitMs, &p));
  ASSERT_EQ(p.id, 1028);
  Bytes wire;
  ASSERT_TRUE(rawclient::Decrypt(p.body, kZeroKey, &wire));
  ASSERT_EQ(wire.size(), 24u);
  EXPECT_EQ(Bytes(wire.begin() + 8, wire.end()), Bytes(kKey, kKey + 16));

  ASSERT_TRUE(client.Send(1100, rawclient::Encrypt({1, 2, 3, 4, 5, 6}, kKey)));
  ASSERT_TRUE(client.ReadPackage(kWaitMs, &p));
  EXPECT_EQ(p.id, 1100);
  ASSERT_TRUE(rawclient::Decrypt(p.body, kKey, &wire));
  // The short 05 06 now leads and the int 01 02 03 04 follows, which is library 1's order. Using
  // one library for both directions would not swap them.
  EXPECT_EQ(wire, (Bytes{5, 6, 1, 2, 3, 4}));
  // The host record the server decoded: int 0x01020304 and short 0x0506 in
  // host order.
  ASSERT_TRUE(server.WaitForLines("recv 1100 ", 1, kWaitMs));
  // In little-endian host order the int reads 04030201 and the short 0605.
  EXPECT_EQ(server.Lines("recv 1100 ")[0], "recv 1100 040302010605");

  // A body too short for its layout cannot be decoded; the server goes on.
  ASSERT_TRUE(client.Send(1100, rawclient::Encrypt({1, 2, 3}, kKey)));
  ASSERT_TRUE(server.WaitForLines("reject 1100 decode", 1, kWaitMs)) << server.Log();
  ASSERT_TRUE(client.Send(1, Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
  ASSERT_TRUE(client.ReadPackage(kWaitMs, &p));
  // The next package to arrive is the ping's echo, so the short body got no answer. It also shows
  // that a ping is answered though the description has no entry for id 1.
  EXPECT_EQ(p.id, 1);
}

TEST(RefServerWithDescription, RefusesADescriptionWithoutBothLibraries) {
  using descbytes::Num;
  descbytes::Type t{4, 1, 0, {Num(0, 4)}};
  // A well-formed description that holds library 1 alone, so the refusal comes from the absent
  // library and the log has to name it.
  descbytes::Built only1 = descbytes::Build({t}, {descbytes::Lib{1, {descbytes::Msg(1100, 0)}}});
  testsupport::RefServerPeer server;
  std::string proto = server.WriteTempFile("proto.bin", std::string(only1.bytes.begin(), only1.bytes.end()));
  EXPECT_FALSE(server.Start({"--proto", proto}));
  EXPECT_NE(server.Log().find("library 2"), std::string::npos) << server.Log();
}

}  // namespace
