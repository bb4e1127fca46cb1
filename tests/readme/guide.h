#pragma once
// The README's five-minute guide as functions, so that the test build
// compiles every snippet and the tests run them against real peers.
#include <mutex>
#include <string>
#include <vector>

#include <ClientNetwork.h>

namespace guide {

// Starts the socket library.
bool Start();
// Connects to the game server at host:port (through proxy when not null) and
// waits for the connection. Null when it failed.
CNetwork* Connect(const char* host, int port, proxycfg* proxy);
// Polls until the server's game key is installed; false after 5 s.
bool WaitForKey(CNetwork* net, std::vector<std::string>* chats);
// Sends one chat line.
bool SendChat(CNetwork* net, const char* text);
// Takes every message that has arrived; chat lines go to chats. Returns the
// number of messages taken.
int Poll(CNetwork* net, std::vector<std::string>* chats);
// Whether the server has sent nothing for more than limitMs.
bool ServerIsSilent(CNetwork* net, unsigned long limitMs);
// Logs account in with its password; the account record in *record.
bool LogIn(const char* host, unsigned short port, int account, const char* password, const proxycfg* proxy,
           SKIVUserData* record);
// The settings of a SOCKS5 proxy with a user name and password.
proxycfg Socks5Proxy(const char* ip, unsigned short port, const char* user, const char* password);
// Sends a chat line through the bridge and waits for one package back; its
// chat text in *answer.
bool BridgeChat(const char* text, std::string* answer);
// The game's own logger: the module's lines as they came.
struct GameLog {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(const char* line);
};
// Routes the module's log lines to gameLog and its file to path (null: none).
void RouteLog(GameLog* gameLog, const char* path);
// Closes the connection and stops the socket library.
void Close(CNetwork* net);

}  // namespace guide
