// Steps 5 to 8: the game connection. CNetwork connects (reading its
// description out of the package), receives the game key, pings, exchanges
// typed messages both ways and shows its statistics. The host records are
// those of the header that cn-protoc made from the same schema when the demo
// was built, as a game would use them.
#include <chrono>
#include <cstring>
#include <thread>

#include "cn/network.h"
#include "codec/protocol_facts.h"
#include "game_msgs.h"
#include "platform/platform.h"
#include "tools/common/hex.h"
#include "tools/demo/session.h"

namespace cn::tool::demo {

namespace {

using codec::kClientLibrary;
using codec::kServerLibrary;

// The error value as the game's code names it: the module's own text, which
// begins with that name (but for no error, which it words "no error").
std::string ErrorName(_NETWORK_ERROR e) { return e == NETWORK_ERR_NONE ? "NETWORK_ERR_NONE" : NetworkErrorText(e); }

// Pairs the connection's own error with the socket error, since either one alone may not tell
// where it broke.
std::string Failure(CNetwork* net) {
  return std::string("the connection failed: ") + ErrorName(net->GetLastErr()) + ", socket error " +
         std::to_string(net->GetLastNetErr());
}

// Waits for the next received message; it must be message id. Shows it and
// gives its JSON. Null after Fail.
tagCSSvrPkg* Expect(Session& s, int id, std::string* json, int timeoutMs = 3000) {
  const double start = NowMs();
  tagCSSvrPkg* rec = nullptr;
  while (!(rec = s.net->RecvMsg())) {
    if (s.net->GetState() != NETWORK_STATE_CONNECTED) {
      s.t.Fail(Failure(s.net));
      return nullptr;
    }
    if (NowMs() - start > timeoutMs) {
      s.t.Fail("no message " + std::to_string(id) + " (" + s.records.MessageName(kServerLibrary, id) + ") within " +
               Duration(timeoutMs));
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ++s.receivedFromServer;
  const int got = rec->stHead.shMsgID;
  std::string error;
  if (!s.records.ToJson(kServerLibrary, got, rec->abyBody, rec->stHead.wBodyLen, json, &error)) *json = error;
  s.t.Message("<-", got, s.records.MessageName(kServerLibrary, got), *json);
  if (got != id) {
    s.net->FreeRecvMsg(rec);
    s.t.Fail("expected message " + std::to_string(id) + " (" + s.records.MessageName(kServerLibrary, id) + ")");
    return nullptr;
  }
  return rec;
}

// Bytes of the encoding on the wire: "41 bytes encoded, 56 on the wire
// (encrypted ...)". wire is the body length the statistics counted.
std::string WireNote(int encoded, int wire) {
  // The two lengths alone decide the wording: equal means clear, longer means encrypted. A body
  // shorter than its encoding fits neither case and gets "(?)".
  std::string note = std::to_string(encoded) + " bytes encoded, " + std::to_string(wire) + " on the wire ";
  if (wire == encoded) return note + "(this id travels in clear)";
  if (wire > encoded) return note + "(encrypted with the game key)";
  return note + "(?)";
}

// Sends a host record, shows it, checks with the server's trace that the
// server decrypted and decoded the same record, and shows what it took on
// the wire. Then takes the replies (ids in order); a single reply is
// checked to equal the message when echo is set.
template <typename Record>
bool SendAndTake(Session& s, int id, const Record& rec, const std::vector<int>& replies, bool echo) {
  std::string json, error;
  if (!s.records.ToJson(kClientLibrary, id, &rec, sizeof rec, &json, &error)) return s.t.Fail(error);
  const int encoded = s.records.EncodedLength(kClientLibrary, id, &rec, sizeof rec);
  const double wroteBefore = s.net->GetWriteBytes();
  const double readBefore = s.net->GetReadBytes();
  if (!s.net->SendMsg(id, const_cast<Record*>(&rec), sizeof rec))
    return s.t.Fail("SendMsg(" + std::to_string(id) + ") refused the message");
  ++s.sentToServer;
  s.t.Message("->", id, s.records.MessageName(kClientLibrary, id), json);

  // The server prints "recv <id> <hex of the host record it decoded>".
  std::string line;
  const std::string prefix = "recv " + std::to_string(id) + " ";
  if (!s.server.WaitForLine(prefix, 3000, &line, &s.serverLinesSeen))
    return s.t.Fail("the server did not report message " + std::to_string(id));
  std::vector<uint8_t> seen;
  std::string serverJson, hexError;
  if (!cn::tool::FromHex(line.substr(prefix.size()), &seen, &hexError) ||
      !s.records.ToJson(kClientLibrary, id, seen.data(), static_cast<int>(seen.size()), &serverJson, &error) ||
      serverJson != json)
    return s.t.Fail("the server read another record: " + (serverJson.empty() ? error : serverJson));
  const double waitFrom = NowMs();
  while (s.net->GetWriteBytes() == wroteBefore && NowMs() - waitFrom < 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int wire = static_cast<int>(s.net->GetWriteBytes() - wroteBefore) - CS_PKG_HEAD_LEN;
  s.t.Line("     " + WireNote(encoded, wire) + "; the server decoded the same record");

  for (int reply : replies) {
    std::string replyJson;
    tagCSSvrPkg* back = Expect(s, reply, &replyJson);
    if (!back) return false;
    const int backEncoded = s.records.EncodedLength(kServerLibrary, reply, back->abyBody, back->stHead.wBodyLen);
    s.net->FreeRecvMsg(back);
    if (echo && replyJson != json) return s.t.Fail("the echo differs from the message sent");
    if (replies.size() == 1) {
      const int backWire = static_cast<int>(s.net->GetReadBytes() - readBefore) - CS_PKG_HEAD_LEN;
      s.t.Line("     " + WireNote(backEncoded, backWire) + (echo ? "; the same record came back" : ""));
    }
  }
  return true;
}

}  // namespace

bool ConnectGame(Session& s) {
  s.t.Step("Connect to the game service (CNetwork) and receive the game key");
  proxycfg* proxy = s.opt.proxy.type != PROXY_TYPE_DIRECT ? const_cast<proxycfg*>(&s.opt.proxy) : nullptr;
  const double start = NowMs();
  if (!CNetwork::Create(&s.net, const_cast<char*>("127.0.0.1"), s.gamePort, proxy))
    return s.t.Fail("CNetwork::Create failed");
  while (s.net->GetState() != NETWORK_STATE_CONNECTED) {
    if (s.net->GetState() == NETWORK_STATE_FAILED) return s.t.Fail(Failure(s.net));
    if (NowMs() - start > 5000)
      return s.t.Fail("not connected within 5 s (state " + std::to_string(s.net->GetState()) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.t.Line("CNetwork::Create(127.0.0.1:" + std::to_string(s.gamePort) + (proxy ? ") through the proxy" : ") direct") +
           ": connected after " + Duration(NowMs() - start));
  s.t.Line("its worker loaded protocol/ov_cproto.bin out of data/game.pak (there is no other copy)");

  std::string json;
  tagCSSvrPkg* key = Expect(s, CS_MSG_GAME_KEY, &json);
  if (!key) return false;
  const bool installed = memcmp(s.net->GetGameKey(), key->abyBody + CS_GAME_KEY_OFFSET, CS_GAME_KEY_LEN) == 0;
  static const char zeros[CS_GAME_KEY_LEN] = {};
  const bool blank = memcmp(s.net->GetGameKey(), zeros, CS_GAME_KEY_LEN) == 0;
  s.net->FreeRecvMsg(key);
  if (!installed || blank) return s.t.Fail("the game key was not installed");
  s.t.Line("     game key installed (GetGameKey): " + cn::tool::ToHex(s.net->GetGameKey(), CS_GAME_KEY_LEN));

  tagCSSvrPkg* stamp = Expect(s, CS_MSG_TIME_STAMP, &json);
  if (!stamp) return false;
  STimeStamp ts;
  memcpy(&ts, stamp->abyBody, sizeof ts);
  s.net->FreeRecvMsg(stamp);
  const uint32_t age = cn::platform::MultimediaTime() - ts.dwRecvTime;
  if (age > 10000) return s.t.Fail("dwRecvTime was not stamped on arrival");
  s.t.Line("     dwRecvTime was stamped by the client when the package arrived (" + std::to_string(age) + " ms ago)");
  return true;
}

bool Ping(Session& s) {
  s.t.Step("Ping: the keep-alive measures the round-trip delay");
  s.net->SetPing(true);
  std::string json;
  tagCSSvrPkg* answer = Expect(s, CS_MSG_PING, &json);
  // One ping is enough here; the next would follow after 8 s of quiet.
  s.net->SetPing(false);
  // The keep-alive is already off on this path as well. Left on, a later answer could reach Expect
  // in the next step, which would reject it as the wrong message.
  if (!answer) return false;
  s.net->FreeRecvMsg(answer);
  s.t.Line("SetPing(true): the worker pinged, the server answered; GetDelay() = " + std::to_string(s.net->GetDelay()) +
           " ms");
  return true;
}

bool ExchangeMessages(Session& s) {
  s.t.Step("Typed messages both ways, encrypted with the game key");
  SLogin hello = {};
  hello.dwAccount = kAccount;
  // The struct starts zeroed and the copy stops one byte short, so the name stays terminated even
  // if it fills the field.
  strncpy(hello.szName, "Aria of Northwind", sizeof hello.szName - 1);
  hello.wClientVersion = 3;
  // Two different replies are due in this order and neither repeats the login, so echo is false.
  // The chat and move messages below each expect their own record back.
  if (!SendAndTake(s, CLIENT_LOGIN, hello, {SERVER_INVENTORY, SERVER_EVENTS}, false)) return false;

  SChat chat = {};
  chat.byChannel = 1;
  chat.dwFrom = kAccount;
  strncpy(chat.szText, "hello, harbour town!", sizeof chat.szText - 1);
  if (!SendAndTake(s, CLIENT_CHAT, chat, {SERVER_CHAT}, true)) return false;

  SMove move = {};
  move.dwActor = kAccount;
  move.stFrom = {10.0f, 20.0f, 0.0f};
  move.stTo = {12.5f, 20.0f, 0.0f};
  move.nSpeed = 120;
  move.llStartTime = 1700000000123LL;
  return SendAndTake(s, CLIENT_MOVE, move, {SERVER_MOVE}, true);
}

bool ShowStatistics(Session& s) {
  s.t.Step("Statistics of the connection");
  const unsigned long wrote = s.net->GetWritePkgs(), read = s.net->GetReadPkgs();
  s.t.Line("GetWritePkgs " + std::to_string(wrote) + ", GetWriteBytes " +
           std::to_string(static_cast<long long>(s.net->GetWriteBytes())) + " (the ping's bytes included)");
  s.t.Line("GetReadPkgs " + std::to_string(read) + ", GetReadBytes " +
           std::to_string(static_cast<long long>(s.net->GetReadBytes())) + ", GetDelay " +
           std::to_string(s.net->GetDelay()) + " ms, GetLastErr " + ErrorName(s.net->GetLastErr()));
  // With each step run once, 3 messages were sent (login, chat, move) and 7 received: key, time
  // stamp, ping answer, inventory, events, chat and move. The ping itself goes out without
  // touching sentToServer, so GetWritePkgs must not count it.
  if (wrote != static_cast<unsigned long>(s.sentToServer) || read != static_cast<unsigned long>(s.receivedFromServer))
    return s.t.Fail("the counts differ from the " + std::to_string(s.sentToServer) + " messages sent and " +
                    std::to_string(s.receivedFromServer) + " received");
  if (s.net->GetLastErr() != NETWORK_ERR_NONE) return s.t.Fail(Failure(s.net));
  s.t.Line("they match the " + std::to_string(s.sentToServer) + " messages sent and the " +
           std::to_string(s.receivedFromServer) + " received");
  return true;
}

}  // namespace cn::tool::demo
