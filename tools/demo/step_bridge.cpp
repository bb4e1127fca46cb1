// Step 9: the bridge. This process opens the game's end with
// CDummyNetwork::CreateDummy; cn-bridge-end, a second process, opens the
// other end (a game-master tool's), sends a package of its own and echoes
// the package the game sends. Packages cross as they stand, with no codec
// and no cipher: the bodies here are the game's host records.
#include <chrono>
#include <cstring>
#include <thread>

#include "cn/bridge.h"
#include "game_msgs.h"
#include "platform/platform.h"
#include "tools/common/hex.h"
#include "tools/demo/session.h"

namespace cn::tool::demo {

namespace {

// The next package at the game's end, or null after timeoutMs.
tagCSSvrPkg* Next(CNetwork* bridge, int timeoutMs) {
  // Polls every millisecond and tries RecvMsg at least once, even with a timeout of 0. The caller
  // must hand a non-null package back with FreeRecvMsg.
  const double start = NowMs();
  tagCSSvrPkg* pkg;
  while (!(pkg = bridge->RecvMsg()) && NowMs() - start < timeoutMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pkg;
}

// Shows a package that arrived at the game's end; its JSON in *json.
void Show(Session& s, tagCSSvrPkg* pkg, const std::string& who, std::string* json) {
  // A record that cannot be converted does not end the step: the reason is shown where the JSON
  // would be.
  std::string error;
  const int id = pkg->stHead.shMsgID;
  if (!s.records.ToJson(1, id, pkg->abyBody, pkg->stHead.wBodyLen, json, &error)) *json = error;
  s.t.Message("<-", id, s.records.MessageName(1, id), *json + "  " + who);
}

// Runs the exchange in a fixed order: the tool's package first, then the game's package and its
// echo. It returns early on any failure and leaves stopping the tool and destroying the bridge to
// UseBridge.
bool Bridge(Session& s, CNetwork* bridge, ChildProcess& tool) {
  SChat gm = {};
  gm.byChannel = 9;
  gm.dwFrom = 1;
  strncpy(gm.szText, "the game master greets you", sizeof gm.szText - 1);
  // The prefix gives the child the same shared names as this process, so both open the same areas.
  // With --count 1 the child ends after receiving one package, which the final Wait depends on.
  const std::vector<std::string> argv = {s.Tool("bridge-end/cn-bridge-end"),
                                         "--prefix",
                                         cn::platform::SharedNamePrefix(),
                                         "--echo",
                                         "--count",
                                         "1",
                                         std::to_string(SERVER_CHAT) + ":" + cn::tool::ToHex(&gm, sizeof gm)};
  std::vector<std::string> shown = argv;
  // Only the copy for the transcript is shortened; the child is started with the full hex in argv.
  shown.back() = shown.back().substr(0, 21) + "...";
  s.Command(shown);
  std::string error, line;
  if (!tool.Start(argv, &error)) return s.t.Fail(error);
  // Passed to both waits on the child's output, so the second goes on from where the first
  // stopped.
  size_t seen = 0;
  if (!tool.WaitForLine("ready", 5000, &line, &seen)) return s.t.Fail("cn-bridge-end did not open its end");
  s.t.Line("pid " + std::to_string(tool.pid()) + " opened the tool's end");

  std::string json;
  tagCSSvrPkg* pkg = Next(bridge, 3000);
  if (!pkg) return s.t.Fail("the tool's package did not arrive");
  Show(s, pkg, "(sent by cn-bridge-end)", &json);
  // Compared before FreeRecvMsg, because the package must not be read once it is given back. The
  // id and length are tested first, so memcmp runs only on a body of the expected size.
  const bool fromTool = pkg->stHead.shMsgID == SERVER_CHAT && pkg->stHead.wBodyLen == sizeof gm &&
                        memcmp(pkg->abyBody, &gm, sizeof gm) == 0;
  bridge->FreeRecvMsg(pkg);
  if (!fromTool) return s.t.Fail("the tool's package arrived changed");

  SChat chat = {};
  chat.byChannel = 1;
  chat.dwFrom = kAccount;
  strncpy(chat.szText, "a player's report for the game master", sizeof chat.szText - 1);
  // Converted before sending, so a record that does not encode ends the step with nothing sent.
  if (!s.records.ToJson(2, CLIENT_CHAT, &chat, sizeof chat, &json, &error)) return s.t.Fail(error);
  if (!bridge->SendMsg(CLIENT_CHAT, &chat, sizeof chat)) return s.t.Fail("the bridge's SendMsg refused the package");
  s.t.Message("->", CLIENT_CHAT, s.records.MessageName(2, CLIENT_CHAT), json);
  if (!tool.WaitForLine("recv ", 3000, &line, &seen)) return s.t.Fail("cn-bridge-end did not receive the package");
  // "recv id=1000 len=136 headlen=16 checksum=0x.... reserved=... body=..."
  const size_t body = line.find(" body=");
  // " body=" is 6 characters, so 6 + 16 keeps the label and the first 16 hex digits, which are 8
  // bytes of the body. The sample line above is shown as "recv id=1000 len=136 body=", those
  // digits and "...".
  s.t.Line("     cn-bridge-end printed: " + line.substr(0, line.find(" headlen=")) +
           (body == std::string::npos ? "" : line.substr(body, 6 + 16) + "..."));

  pkg = Next(bridge, 3000);
  if (!pkg) return s.t.Fail("the echo did not come back");
  std::string echoJson;
  Show(s, pkg, "(echoed by cn-bridge-end)", &echoJson);
  // The echo must still carry CLIENT_CHAT, the id it was sent with, as well as the same bytes.
  const bool same = pkg->stHead.shMsgID == CLIENT_CHAT && pkg->stHead.wBodyLen == sizeof chat &&
                    memcmp(pkg->abyBody, &chat, sizeof chat) == 0;
  bridge->FreeRecvMsg(pkg);
  if (!same) return s.t.Fail("the echo differs from the package sent");
  s.t.Line("     the same " + std::to_string(sizeof chat) + " bytes came back through the other process");

  // A child that is still running after 3 seconds gives -1 here and so fails like a bad exit code.
  const int code = tool.Wait(3000);
  if (code != 0) return s.t.Fail("cn-bridge-end ended with " + std::to_string(code));
  s.t.Line("cn-bridge-end received its one package and exited with 0");
  return true;
}

}  // namespace

bool UseBridge(Session& s) {
  s.t.Step("Bridge to a second process (CDummyNetwork and cn-bridge-end)");
  CNetwork* bridge = nullptr;
  if (!CDummyNetwork::CreateDummy(&bridge, false)) return s.t.Fail("CDummyNetwork::CreateDummy failed");
  s.t.Line(std::string("CreateDummy: the game's end of the shared areas ") + cn::platform::SharedNamePrefix() +
           VORNSendMsgShareName + " and " + cn::platform::SharedNamePrefix() + VORNRecvMsgShareName);
  ChildProcess tool;
  // The result is kept rather than returned at once, so that the child is stopped and the bridge
  // destroyed on failure too. The child goes first, so its end is no longer in use when this one
  // closes.
  const bool ok = Bridge(s, bridge, tool);
  tool.Stop(1000);
  CNetwork::Destroy(bridge);
  if (ok) s.t.Line("CNetwork::Destroy closed the bridge");
  return ok;
}

}  // namespace cn::tool::demo
