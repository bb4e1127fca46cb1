// The five-minute guide of the README. Every region between two "// [name]"
// marks is shown there word for word (readme_sync_test checks that), and
// guide_test runs the functions against the reference server, a real proxy
// and the bridge's other end. Only the installed headers and the header
// that cn-protoc writes from the schema are used, as in a game.
#include "tests/readme/guide.h"

#include <arpa/inet.h>  // inet_addr (winsock2.h on Windows)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <kernel.h>  // the log

#include "game_msgs.h"  // cn-protoc compile game.xml -o ov_cproto.bin --header game_msgs.h

namespace guide {

bool Start() {
  // [start]
  // Once, before the first connection or login.
  if (!InitWinSock()) return false;
  // [start]
  return true;
}

CNetwork* Connect(const char* host, int port, proxycfg* proxy) {
  // [connect]
  CNetwork* net = nullptr;
  if (!CNetwork::Create(&net, const_cast<char*>(host), port, proxy)) return nullptr;
  // The connection's worker thread loads protocol/ov_cproto.bin (through
  // data/package.cfg) and connects; the game's loop only watches the state.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (net->GetState() != NETWORK_STATE_CONNECTED) {
    if (net->GetState() == NETWORK_STATE_FAILED || std::chrono::steady_clock::now() > deadline) {
      // NetworkErrorText reads GetLastErr() and a negative GetLastNetErr()
      // (the proxy's step); the log has one line naming the cause.
      std::fprintf(stderr, "no connection: %s (net error %d)\n", NetworkErrorText(net->GetLastErr()),
                   net->GetLastNetErr());
      CNetwork::Destroy(net);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  net->SetPing(true);  // keep-alive pings when quiet; GetDelay() is the round trip
  // [connect]
  return net;
}

bool SendChat(CNetwork* net, const char* text) {
  // [send]
  SChat chat = {};  // a host record of game_msgs.h
  chat.byChannel = 1;
  chat.dwFrom = 20071;
  std::snprintf(chat.szText, sizeof chat.szText, "%s", text);
  // Encoded by the description, encrypted with the game key and queued for
  // the worker. False: not connected, or all 64 send slots in use.
  return net->SendMsg(CLIENT_CHAT, &chat, sizeof chat);
  // [send]
}

bool WaitForKey(CNetwork* net, std::vector<std::string>* chats) {
  // [key]
  // Send nothing before the server's game key is in force: its message
  // (1028) comes first, and RecvMsg installs the key as it hands it over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!net->HasGameKey()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Poll(net, chats);  // the game's own loop, below
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // [key]
  return true;
}

int Poll(CNetwork* net, std::vector<std::string>* chats) {
  int taken = 0;
  // [receive]
  // Once per frame: take everything that has arrived.
  while (tagCSSvrPkg* msg = net->RecvMsg()) {
    switch (msg->stHead.shMsgID) {
      case SERVER_GAME_KEY:  // the module has installed the new key already
        break;
      case SERVER_CHAT: {
        SChat chat;  // the body is the decoded host record
        std::memcpy(&chat, msg->abyBody, sizeof chat);
        chats->push_back(std::string(chat.szText, strnlen(chat.szText, sizeof chat.szText)));
        break;
      }
    }
    net->FreeRecvMsg(msg);  // the record is valid until the next RecvMsg
    ++taken;
  }
  // [receive]
  return taken;
}

bool ServerIsSilent(CNetwork* net, unsigned long limitMs) {
  // [silence]
  // A server that accepts and then says nothing changes no state: the time
  // since its last byte (pings answered included) is for the game to judge.
  if (net->GetState() == NETWORK_STATE_CONNECTED && net->GetRecvIdleMs() > limitMs) {
    std::fprintf(stderr, "server silent for %lu ms\n", net->GetRecvIdleMs());
    return true;  // the game's own time-out: Destroy and connect anew
  }
  // [silence]
  return false;
}

bool LogIn(const char* host, unsigned short port, int account, const char* password, const proxycfg* proxy,
           SKIVUserData* record) {
  // [login]
  CLoginSocket login;
  login.Init(host, port, proxy);  // proxy: null for a direct connection
  if (!login.Connect()) return false;
  if (!login.LoginKIV(account, reinterpret_cast<const unsigned char*>(password), LOGIN_PASSWORD_TEXT)) return false;
  int result = LOGIN_RESULT_PENDING;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result == LOGIN_RESULT_PENDING && std::chrono::steady_clock::now() < deadline) {
    if (!login.Update()) break;  // waits at most 1 ms; resends every 2 s
    result = login.GetResult();
  }
  if (result == LOGIN_RESULT_ACCEPTED) *record = *login.GetKIVUsrData();
  if (result == LOGIN_RESULT_FAILED)  // a wrong password, or a reply that is no answer
    std::fprintf(stderr, "login failed: %s\n",
                 login.GetFailReason() == LOGIN_FAIL_REFUSED ? "account or password refused" : "malformed reply");
  login.Close();
  return result == LOGIN_RESULT_ACCEPTED;
  // [login]
}

proxycfg Socks5Proxy(const char* ip, unsigned short port, const char* user, const char* password) {
  // [proxy]
  proxycfg proxy = {};
  proxy.type = PROXY_TYPE_SOCKS5;   // or PROXY_TYPE_SOCKS4, PROXY_TYPE_HTTP (Basic or NTLM)
  proxy.socks5.ip = inet_addr(ip);  // network byte order
  proxy.socks5.port = port;         // host byte order
  std::snprintf(proxy.socks5.user, sizeof proxy.socks5.user, "%s", user);
  std::snprintf(proxy.socks5.password, sizeof proxy.socks5.password, "%s", password);
  // Then CNetwork::Create(&net, host, port, &proxy) and login.Init(host, port, &proxy).
  // [proxy]
  return proxy;
}

bool BridgeChat(const char* text, std::string* answer) {
  // [bridge]
  CNetwork* bridge = nullptr;
  if (!CDummyNetwork::CreateDummy(&bridge, false)) return false;  // false: the game's end
  SChat chat = {};
  std::snprintf(chat.szText, sizeof chat.szText, "%s", text);
  // The same calls as on a connection, but the bytes cross as they stand
  // (no codec, no cipher) through shared memory to the other process.
  bool answered = false;
  if (bridge->SendMsg(CLIENT_CHAT, &chat, sizeof chat)) {
    tagCSSvrPkg* msg = nullptr;
    for (int i = 0; i < 3000 && !(msg = bridge->RecvMsg()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (msg && msg->stHead.wBodyLen == sizeof chat) {
      std::memcpy(&chat, msg->abyBody, sizeof chat);
      *answer = std::string(chat.szText, strnlen(chat.szText, sizeof chat.szText));
      answered = true;
    }
    if (msg) bridge->FreeRecvMsg(msg);  // gives its slot back to the shared area
  }
  CNetwork::Destroy(bridge);
  // [bridge]
  return answered;
}

void GameLog::Add(const char* line) {
  std::lock_guard<std::mutex> hold(lock);
  lines.push_back(line);
}

void RouteLog(GameLog* gameLog, const char* path) {
  // [log]
  // Every line of the module, from any of its threads, also to the game's
  // own logger (one call at a time, under the module's log lock)...
  SetClientLogSink([](const char* line, void* user) { static_cast<GameLog*>(user)->Add(line); }, gameLog);
  // ... and to a file of the game's choice (appended to), or none with nullptr.
  SetClientLogFile(path);
  // [log]
}

void Close(CNetwork* net) {
  // [close]
  CNetwork::Destroy(net);  // asks the worker to close and waits up to 1 s
  UnInitWinSock();         // after the last connection and login
  // [close]
}

}  // namespace guide
