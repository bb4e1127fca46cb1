// The account service's thread: one connection at a time, requests framed by
// their length field, each judged and answered as the configuration says.
#include "tools/refserver/account_service.h"

#include "tools/refserver/game_service.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace cn::tool::refserver {

namespace {
const long kWaitSliceUs = 20000;  // how often the thread looks at its stop flag
const int kMaxPending = 4096;     // bytes held for a request not yet whole
// Connections served at once; more wait in the listening queue.
const size_t kMaxConnections = 16384;

bool SendAll(cn::platform::Socket s, const unsigned char* p, size_t n, PcapWriter* capture, CaptureFlow* flow) {
  while (n > 0) {
    int r = cn::platform::SocketSend(s, p, static_cast<int>(n));
    if (r <= 0) return false;
    if (capture) capture->Data(*flow, false, p, static_cast<size_t>(r));
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

bool ParseAccountMode(const std::string& name, AccountConfig::Mode* mode) {
  static const struct {
    const char* name;
    AccountConfig::Mode mode;
  } kModes[] = {{"normal", AccountConfig::kNormal},    {"foreign-seq", AccountConfig::kForeignSequence},
                {"short", AccountConfig::kShortReply}, {"command-38", AccountConfig::kOtherCommand},
                {"silent", AccountConfig::kSilent},    {"close", AccountConfig::kClose}};
  for (const auto& m : kModes) {
    if (name == m.name) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

void WipeAccounts(AccountConfig* cfg) {
  for (AccountEntry& a : cfg->accounts) cn::platform::WipeSecret(a.passwordKey, sizeof a.passwordKey);
  cfg->accounts.clear();
}

AccountService::~AccountService() {
  Stop();
  WipeAccounts(&cfg_);
}

bool AccountService::Start(const AccountConfig& cfg, const std::string& addr, uint16_t port, bool logToStdout,
                           std::string* err) {
  if (thread_) {
    if (err) *err = "account service already running";
    return false;
  }
  WipeAccounts(&cfg_);
  cfg_ = cfg;
  logToStdout_ = logToStdout;
  if (!listener_.Open(addr, port, err)) return false;
  stop_ = false;
  thread_ = cn::platform::ThreadStart(&AccountService::ThreadMain, this, nullptr);
  if (!thread_) {
    listener_.Close();
    if (err) *err = "cannot start the account service thread";
    return false;
  }
  return true;
}

void AccountService::Stop() {
  if (!thread_) return;
  stop_ = true;
  while (!cn::platform::ThreadWait(thread_, 1000)) {
  }
  thread_ = nullptr;
  listener_.Close();
}

void AccountService::ThreadMain(void* self) { static_cast<AccountService*>(self)->Serve(); }

void AccountService::Log(const char* fmt, ...) {
  if (!logToStdout_) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  // A line longer than 255 characters is cut to fit.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  PrintLine(std::string("account: ") + line);
}

// One thread serves every connection at once: one wait over the listening
// socket and each open connection, so a client that keeps its login
// connection open (or a thousand that log in together) holds up nobody.
void AccountService::Serve() {
  std::list<Connection> conns;
  std::vector<cn::platform::Socket> socks;
  std::unique_ptr<bool[]> ready;  // one per socket (a vector<bool> has no array)
  size_t readyCap = 0;
  while (!stop_) {
    socks.clear();
    socks.push_back(listener_.Handle());
    for (const Connection& c : conns) socks.push_back(c.sock);
    if (socks.size() > readyCap) {
      readyCap = socks.size() * 2;
      ready.reset(new bool[readyCap]);
    }
    if (cn::platform::SocketsWaitReadable(socks.data(), socks.size(), ready.get(), kWaitSliceUs) <= 0) continue;
    size_t k = 1;
    for (auto it = conns.begin(); it != conns.end(); ++k) {
      if (!ready[k] || ServeReadable(&*it)) {
        ++it;
        continue;
      }
      if (cfg_.capture) cfg_.capture->End(it->flow);
      cn::platform::SocketClose(it->sock);
      Log("connection closed");
      it = conns.erase(it);
    }
    // Every connection that is waiting is taken at once, up to the ones
    // the wait can still watch.
    while (ready[0] && conns.size() < kMaxConnections) {
      cn::platform::Socket s = listener_.Accept(0);
      if (s == cn::platform::kInvalidSocket) break;
      Log("connection opened");
      conns.emplace_back();
      conns.back().sock = s;
      if (cfg_.capture) conns.back().flow = cfg_.capture->Begin(s);
    }
  }
  for (Connection& c : conns) {
    if (cfg_.capture) cfg_.capture->End(c.flow);
    cn::platform::SocketClose(c.sock);
  }
}

bool AccountService::ServeReadable(Connection* c) {
  unsigned char chunk[1024];
  const int n = cn::platform::SocketRecv(c->sock, chunk, static_cast<int>(sizeof chunk));
  if (n <= 0) return false;
  if (cfg_.capture) cfg_.capture->Data(c->flow, true, chunk, static_cast<size_t>(n));
  c->pending.insert(c->pending.end(), chunk, chunk + n);
  if (static_cast<int>(c->pending.size()) > kMaxPending) {
    Log("too many bytes without a whole request; closing");
    return false;
  }
  // Requests are framed by their length field; a wrong one cannot be
  // framed further, so the connection ends there.
  while (c->pending.size() >= 2) {
    const int len = cn::platform::LoadBe16(c->pending.data());
    if (len != kLoginRequestLength) {
      Log("request with length field %d; closing", len);
      return false;
    }
    if (static_cast<int>(c->pending.size()) < len) break;
    ++c->index;
    const bool keep = HandleRequest(c, c->pending.data(), len);
    c->pending.erase(c->pending.begin(), c->pending.begin() + len);
    if (!keep) return false;
  }
  return true;
}

bool AccountService::HandleRequest(Connection* c, const unsigned char* req, int len) {
  const int index = c->index;
  RequestInfo info;
  const RequestCheck check = CheckLoginRequest(req, len, cfg_.accounts, cfg_.requireBodyKey ? cfg_.bodyKey : nullptr,
                                               &info);
  Log("request %d seq %u account %d: %s", index, static_cast<unsigned>(info.sequence), static_cast<int>(info.account),
      RequestCheckName(check));
  if (cfg_.mode == AccountConfig::kClose) return false;
  if (index != cfg_.answerOn || cfg_.mode == AccountConfig::kSilent) return true;
  if (check != kRequestAccepted && check != kRequestWrongPassword && check != kRequestUnknownAccount) {
    return false;  // not a login request at all
  }

  // A wrong password is answered under the account's real key, so the client
  // reads the refusal only if it used that key; an unknown account under a
  // zero key, which the client cannot decrypt.
  unsigned char key[16] = {};
  uint8_t status = 0;
  if (check == kRequestWrongPassword) status = cfg_.refusedStatus;
  if (check == kRequestUnknownAccount) status = 2;
  if (info.entry) memcpy(key, info.entry->passwordKey, 16);

  uint16_t command = 0x0037;
  uint16_t sequence = info.sequence;
  if (cfg_.mode == AccountConfig::kForeignSequence) sequence = static_cast<uint16_t>(sequence + 1);
  if (cfg_.mode == AccountConfig::kOtherCommand) command = 0x0038;
  std::vector<unsigned char> reply = BuildLoginReply(command, sequence, ReplyPlaintext(status, cfg_.record), key);
  cn::platform::WipeSecret(key, sizeof key);  // the account table keeps the one copy
  if (cfg_.mode == AccountConfig::kShortReply) reply.resize(8);
  Log("reply %zu bytes, status %u", reply.size(), static_cast<unsigned>(status));
  return SendAll(c->sock, reply.data(), reply.size(), cfg_.capture, &c->flow);
}

}  // namespace cn::tool::refserver
