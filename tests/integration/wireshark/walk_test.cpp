// The dissector's walk against the module's decoder: random bodies of a
// schema with every kind of field (counted arrays, a union with a size
// field, strings, a field newer than the cut-off, 8-byte numbers) go into a
// capture written by the server's own pcap writer; tshark's verdict on each
// body (decoded, or marked as not decoding) must be the codec's verdict.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/net_msg.h"
#include "tests/integration/wireshark/tshark_output.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"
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

TEST(WiresharkWalk, VerdictsMatchTheCodecOnRandomBodies) {
  testsupport::TempDir dir("cn-wireshark-walk");
  const std::string schema = dir.File("walk.xml"), lua = dir.File("walk.lua"), pcap = dir.File("walk.pcap");
  ASSERT_TRUE(testsupport::WriteFile(schema, kSchema));
  const char* bin = std::getenv("CN_BINARY_DIR");
  testsupport::Process protoc;
  ASSERT_TRUE(protoc.Start({std::string(bin ? bin : ".") + "/tools/protoc/cn-protoc", "dissector", schema, "-o", lua},
                           dir.File("protoc.out")));
  const int st = protoc.Wait(30000);
  ASSERT_TRUE(testsupport::ExitCode(st) == 0) << testsupport::ReadFile(dir.File("protoc.out"));

  std::vector<char> desc;
  std::string error;
  ASSERT_TRUE(cn::tool::protoc::CompileSchemaFile(schema, -1, &desc, nullptr, &error)) << error;
  CNetMsg fromServer, toServer;
  ASSERT_TRUE(fromServer.InitFromMemory(desc.data(), static_cast<int>(desc.size()), 16, 1));
  ASSERT_TRUE(toServer.InitFromMemory(desc.data(), static_cast<int>(desc.size()), 16, 2));

  cn::tool::refserver::PcapWriter writer;
  ASSERT_TRUE(writer.Open(pcap, &error)) << error;
  cn::tool::refserver::CaptureFlow flow;
  flow.active = true;
  flow.clientIp = flow.serverIp = 0x7F000001;
  flow.clientPort = 40001;
  flow.serverPort = 5555;
  std::mt19937 rng(20261218);
  std::vector<bool> codecOk;
  std::vector<char> host(0xC000);
  const int ids[] = {1022, 1023, 1612};
  for (int i = 0; i < 2000; ++i) {
    const bool up = rng() % 2 == 0;
    const int id = ids[rng() % 3];
    std::vector<char> body = RandomBody(rng);
    if (body.empty()) body.push_back(0);  // an empty body is not encoded at all
    int len = static_cast<int>(host.size());
    codecOk.push_back(
        (up ? toServer : fromServer).Unpack(id, body.data(), static_cast<int>(body.size()), host.data(), len));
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
    writer.Data(flow, up, pkg.data(), pkg.size());
  }
  writer.Close();

  testsupport::Process tshark;
  const std::string outPath = dir.File("tshark.out");
  ASSERT_TRUE(tshark.Start({"tshark", "-n", "-o", "tcp.try_heuristic_first:TRUE", "-X", "lua_script:" + lua, "-o",
                            "cn.port:5555", "-r", pcap, "-V"},
                           outPath));
  ASSERT_GE(tshark.Wait(120000), 0);
  const std::string text = testsupport::ReadFile(outPath);
  for (const char* bad : {"Lua Error", "tshark: Lua", "Lua: Error"})
    ASSERT_EQ(text.find(bad), std::string::npos) << text.substr(0, 4000);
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

}  // namespace
