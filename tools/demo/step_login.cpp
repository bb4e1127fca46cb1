// Step 4: the account login with CLoginSocket, polled from this thread as
// the game polls it, and the account record it hands over.
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "cn/login.h"
#include "tools/common/hex.h"
#include "tools/demo/session.h"
#include "tools/common/secret_file.h"

namespace cn::tool::demo {

namespace {

// The length comes from the record, so it is capped at the size of its field: 40 in a field of 32
// reads 32 characters. No terminator is needed.
std::string Text(const char* p, size_t len, size_t room) { return std::string(p, len < room ? len : room); }

std::string RecordJson(const SKIVUserData& u) {
  // The record is packed: its numbers are copied out, never bound by reference.
  const uint32_t value = u.dwValue;
  const uint16_t wValue = u.wValue;
  nlohmann::ordered_json j;
  j["abyOpaque16"] = cn::tool::ToHex(u.abyOpaque16, sizeof u.abyOpaque16);
  j["abyOpaque12"] = cn::tool::ToHex(u.abyOpaque12, sizeof u.abyOpaque12);
  j["dwValue"] = value;
  j["szText1"] = Text(u.szText1, u.byText1Len, sizeof u.szText1);
  j["wValue"] = wValue;
  j["byValue1"] = static_cast<unsigned>(u.byValue1);
  j["byValue2"] = static_cast<unsigned>(u.byValue2);
  j["szText2"] = Text(u.szText2, u.byText2Len, sizeof u.szText2);
  // Text that is not valid UTF-8 gets replacement characters; the default handler would throw. The
  // indent of -1 keeps the JSON on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* ResultName(int r) {
  switch (r) {
    case LOGIN_RESULT_FOREIGN:
      return "a reply to another request";
    case LOGIN_RESULT_PENDING:
      return "no reply";
    case LOGIN_RESULT_ACCEPTED:
      return "accepted";
    default:
      return "refused";
  }
}

}  // namespace

bool LogIn(Session& s) {
  s.t.Step("Log in to the account service (CLoginSocket)");
  const proxycfg* proxy = s.opt.proxy.type != PROXY_TYPE_DIRECT ? &s.opt.proxy : nullptr;
  CLoginSocket login;
  login.Init("127.0.0.1", s.accountPort, proxy);
  const double start = NowMs();
  if (!login.Connect())
    return s.t.Fail("CLoginSocket::Connect to 127.0.0.1:" + std::to_string(s.accountPort) +
                    (proxy ? " through the proxy" : "") + " failed");
  const bool queued = login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(s.opt.password.c_str()),
                                     LOGIN_PASSWORD_TEXT);
  // The request holds the proof, the login socket the key: the password
  // itself is needed no more (the server had it at its start).
  cn::tool::WipeString(&s.opt.password);
  if (!queued) return s.t.Fail("CLoginSocket::LoginKIV refused the request");
  s.t.Line("Init(127.0.0.1:" + std::to_string(s.accountPort) + (proxy ? ") through the proxy" : ") direct") +
           ", Connect, LoginKIV(" + std::to_string(kAccount) + ", password)");
  s.t.Line("the request proves the password without carrying it");
  int result = LOGIN_RESULT_PENDING;
  while (result == LOGIN_RESULT_PENDING && NowMs() - start < 5000) {
    if (!login.Update())
      return s.t.Fail("CLoginSocket::Update failed: the account service closed or a socket call failed");
    result = login.GetResult();
    if (result == LOGIN_RESULT_PENDING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double took = NowMs() - start;
  if (result != LOGIN_RESULT_ACCEPTED) {
    login.Close();
    return s.t.Fail(std::string("the login ended with result ") + std::to_string(result) + " (" + ResultName(result) +
                    ")");
  }
  const SKIVUserData* user = login.GetKIVUsrData();
  if (!user) return s.t.Fail("GetKIVUsrData gave nothing after an accepted login");
  s.t.Line("Update/GetResult polled until the reply was judged: " + std::string(ResultName(result)) + " after " +
           Duration(took));
  s.t.Line("account record (SKIVUserData): " + RecordJson(*user));
  login.Close();
  // The server's side of it: the lines up to its reply.
  std::string line;
  size_t from = s.serverLinesSeen;
  if (s.server.WaitForLine("account: reply", 1000, &line, &from)) {
    const std::vector<std::string> said = s.server.Lines();
    for (size_t i = s.serverLinesSeen; i < from && i < said.size(); ++i)
      if (said[i].compare(0, 9, "account: ") == 0) s.t.Line("cn-refserver: " + said[i]);
    s.serverLinesSeen = from;
  }
  return true;
}

}  // namespace cn::tool::demo
