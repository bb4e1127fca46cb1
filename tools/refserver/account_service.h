#pragma once
// The account service of the reference server: listens on a loopback port,
// serves every connection at once on one thread, checks each login request and answers with the configured account
// record, or misbehaves on purpose (foreign sequence, short reply, other command, silence, closing) so that clients can
// be tested against it.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cn/login.h"
#include "tools/refserver/account_request.h"
#include "tools/refserver/listener.h"
#include "tools/refserver/pcap.h"

namespace cn::tool::refserver {

struct AccountConfig {
  enum Mode {
    kNormal,           // answer every valid request
    kForeignSequence,  // answer with the request's sequence plus one
    kShortReply,       // send only the first 8 bytes of the reply
    kOtherCommand,     // answer with command 0x0038
    kSilent,           // never answer
    kClose,            // close the connection on the first request
  };
  std::vector<AccountEntry> accounts;
  SKIVUserData record = {};
  Mode mode = kNormal;
  // Answer only the Nth request of a connection (1: the first); retransmitted
  // copies before it are read and counted but not answered.
  int answerOn = 1;
  uint8_t refusedStatus = 1;    // status sent for a wrong password
  bool requireBodyKey = false;  // refuse requests with another body key
  unsigned char bodyKey[16] = {};
  PcapWriter* capture = nullptr;  // every connection's bytes, when set
};

// Wipes the password keys of cfg's accounts and drops the accounts: a copy
// that nothing reads any more must not keep a key that logs in by itself.
void WipeAccounts(AccountConfig* cfg);

// Parses a mode name ("normal", "foreign-seq", "short", "command-38",
// "silent", "close"). False for an unknown name.
bool ParseAccountMode(const std::string& name, AccountConfig::Mode* mode);

class AccountService {
 public:
  AccountService() = default;
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Listens on addr:port (0: any free port) and serves on a thread of its
  // own. Log lines go to standard output when logToStdout. False with a reason.
  bool Start(const AccountConfig& cfg, const std::string& addr, uint16_t port, bool logToStdout, std::string* err);
  void Stop();
  uint16_t Port() const { return listener_.Port(); }

 private:
  // One open connection: the bytes of a request not yet whole, the number
  // of requests it sent, its flow in the capture.
  struct Connection {
    cn::platform::Socket sock = cn::platform::kInvalidSocket;
    std::vector<unsigned char> pending;
    int index = 0;
    CaptureFlow flow;
  };
  static void ThreadMain(void* self);
  void Serve();
  // Reads what a readable connection sent and answers each whole request;
  // false when the connection is to be closed.
  bool ServeReadable(Connection* c);
  // Handles one whole request; false when the connection is to be closed.
  bool HandleRequest(Connection* c, const unsigned char* req, int len);
  void Log(const char* fmt, ...);

  AccountConfig cfg_;
  Listener listener_;
  cn::platform::ThreadHandle thread_ = nullptr;
  std::atomic<bool> stop_{false};
  bool logToStdout_ = false;
};

}  // namespace cn::tool::refserver
