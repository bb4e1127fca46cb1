// A game of one's own, written from the README's guide alone: log in, connect,
// wait for the game key, send a bag of items and take it back, with the
// module's log lines routed to standard error. Each failure is printed in the
// words the module gives for it.
//   mygame HOST PORT ACCOUNT_PORT ACCOUNT PASSWORD [--socks5 PORT USER PASSWORD]
// Run from the folder that holds data/package.cfg (the build's output folder).
// The same source builds on Linux and Windows.
#include <ClientNetwork.h>
#include <kernel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mygame_msgs.h"  // written by cn_add_protocol from mygame.xml

namespace {

using Clock = std::chrono::steady_clock;

void ToStderr(const char* line, void*) { std::fprintf(stderr, "mygame: log: %s", line); }

// Zero means no network error was recorded, so it becomes "none" here and is not passed to
// NetworkErrorText.
const char* NetErrText(int code) {
  // Negative: the proxy step's result; positive: the socket library's code.
  return code != 0 ? NetworkErrorText(code) : "none";
}

// Runs one login from start to finish and blocks for about 10 s at most once the request is out.
// Nothing moves unless Update is called, so the loop both drives the exchange and reads its
// result. Only LOGIN_RESULT_ACCEPTED returns true.
bool LogIn(const char* host, unsigned short port, int account, const char* password, proxycfg* proxy) {
  CLoginSocket login;
  login.Init(host, port, proxy);
  if (!login.Connect()) {
    std::printf("mygame: login failed: no connection to the account service: %s; net error %d: %s\n",
                LoginErrorText(login.GetLastErr()), login.GetLastNetErr(), NetErrText(login.GetLastNetErr()));
    return false;
  }
  if (!login.LoginKIV(account, reinterpret_cast<const unsigned char*>(password), LOGIN_PASSWORD_TEXT)) {
    std::printf("mygame: login failed: %s\n", LoginErrorText(login.GetLastErr()));
    return false;
  }
  int result = LOGIN_RESULT_PENDING;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (result == LOGIN_RESULT_PENDING && Clock::now() < deadline) {
    // Leaving here, or at the deadline, keeps result at LOGIN_RESULT_PENDING, which the last
    // branch below reports by number.
    if (!login.Update()) break;
    result = login.GetResult();
  }
  if (result == LOGIN_RESULT_ACCEPTED) {
    const SKIVUserData* rec = login.GetKIVUsrData();
    // The text is printed by its stored length, not up to a terminator; the precision of %.*s must
    // be an int, hence the cast.
    std::printf("mygame: logged in: %.*s\n", static_cast<int>(rec->byText1Len), rec->szText1);
  } else if (result == LOGIN_RESULT_FAILED) {
    std::printf("mygame: login failed: %s\n", login.GetFailReason() == LOGIN_FAIL_REFUSED
                                                  ? "the server refused the account or password"
                                                  : "the reply is malformed");
  } else {
    std::printf("mygame: login failed: result %d\n", result);
  }
  login.Close();
  return result == LOGIN_RESULT_ACCEPTED;
}

// Returns a connection that already holds the game key, or null. The caller owns it and must
// Destroy it; the failure paths after Create destroy it here.
CNetwork* Connect(const char* host, int port, proxycfg* proxy) {
  CNetwork* net = nullptr;
  if (!CNetwork::Create(&net, const_cast<char*>(host), port, proxy)) return nullptr;
  // Both waits share this deadline: if connecting takes 15 s, 5 s remain for the key.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (net->GetState() != NETWORK_STATE_CONNECTED) {
    if (net->GetState() == NETWORK_STATE_FAILED || Clock::now() > deadline) {
      std::printf("mygame: no connection: error %d: %s; net error %d: %s\n", net->GetLastErr(),
                  NetworkErrorText(net->GetLastErr()), net->GetLastNetErr(), NetErrText(net->GetLastNetErr()));
      CNetwork::Destroy(net);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Nothing is sent before the server's key is in force.
  while (!net->HasGameKey() && Clock::now() < deadline) {
    while (tagCSSvrPkg* msg = net->RecvMsg()) net->FreeRecvMsg(msg);
    // The drain above is what brings the key in, since RecvMsg installs it while handing its
    // message over. The messages themselves can therefore be freed unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop also ends on the deadline, so the key is tested again.
  if (!net->HasGameKey()) {
    std::printf("mygame: no game key from the server\n");
    CNetwork::Destroy(net);
    return nullptr;
  }
  std::printf("mygame: connected, game key installed\n");
  return net;
}

// Sends one bag and waits up to 5 s for a SERVER_BAG; other messages are freed and skipped. The
// connection stays the caller's on either result.
bool TradeBag(CNetwork* net) {
  // Zeroed because the whole record is passed to SendMsg, including entries that are not filled
  // in.
  SBag bag = {};
  std::snprintf(bag.szOwner, sizeof bag.szOwner, "%s", "Newcomer");
  bag.stWhere.wMap = 7;
  // A negative number and one above 32767 show in the output whether sign and width survived the
  // trip.
  bag.stWhere.iX = -120;
  bag.stWhere.iY = 45000;
  const char* names[] = {"rope", "lantern", "map of the harbour"};
  // Must agree with the names array and the loop bound below.
  bag.byCount = 3;
  for (int i = 0; i < 3; ++i) {
    bag.astThings[i].dwId = 100u + static_cast<unsigned>(i);
    std::snprintf(bag.astThings[i].szName, sizeof bag.astThings[i].szName, "%s", names[i]);
  }
  if (!net->SendMsg(CLIENT_BAG, &bag, sizeof bag)) {
    std::printf("mygame: send failed: error %d: %s\n", net->GetLastErr(), NetworkErrorText(net->GetLastErr()));
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    while (tagCSSvrPkg* msg = net->RecvMsg()) {
      if (msg->stHead.shMsgID == SERVER_BAG) {
        SBag back;
        // Copied out first, so the message can be freed before the text is built.
        std::memcpy(&back, msg->abyBody, sizeof back);
        net->FreeRecvMsg(msg);
        std::string things;
        // The second test keeps the index below 10 whatever count the reply carries. An unchanged
        // bag gives "100:rope,101:lantern,102:map of the harbour".
        for (int i = 0; i < back.byCount && i < 10; ++i)
          things += (i ? "," : "") + std::to_string(back.astThings[i].dwId) + ":" +
                    std::string(back.astThings[i].szName, strnlen(back.astThings[i].szName, 24));
        std::printf("mygame: bag came back: owner=%s map=%u x=%d y=%d things=%s\n", back.szOwner,
                    static_cast<unsigned>(back.stWhere.wMap), back.stWhere.iX, back.stWhere.iY, things.c_str());
        return true;
      }
      net->FreeRecvMsg(msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("mygame: the bag did not come back: error %d: %s\n", net->GetLastErr(),
              NetworkErrorText(net->GetLastErr()));
  return false;
}

}  // namespace

// Exit status: 0 when the bag came back, 1 for a failure on the way, 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 6 && argc != 10) {
    std::fprintf(stderr, "usage: mygame HOST PORT ACCOUNT_PORT ACCOUNT PASSWORD [--socks5 PORT USER PASSWORD]\n");
    return 2;
  }
  // Set before the socket library starts, so lines logged from then on reach standard error.
  SetClientLogSink(&ToStderr, nullptr);
  proxycfg proxy = {};
  // Stays null for a direct connection; otherwise login and game connection share the one proxy.
  proxycfg* via = nullptr;
  if (argc == 10) {
    proxy.type = PROXY_TYPE_SOCKS5;
    const unsigned char loopback[4] = {127, 0, 0, 1};  // the address in network order
    // Copying the bytes in order gives network order on any host. The proxy is thus always on this
    // machine, and only its port is an argument.
    std::memcpy(&proxy.socks5.ip, loopback, sizeof loopback);
    proxy.socks5.port = static_cast<unsigned short>(std::atoi(argv[7]));
    std::snprintf(proxy.socks5.user, sizeof proxy.socks5.user, "%s", argv[8]);
    std::snprintf(proxy.socks5.password, sizeof proxy.socks5.password, "%s", argv[9]);
    via = &proxy;
  }
  if (!InitWinSock()) return 1;
  int status = 1;
  const int port = std::atoi(argv[2]);
  // An ACCOUNT_PORT of 0 skips the login and goes straight to the game server.
  if (std::atoi(argv[3]) == 0 ||
      LogIn(argv[1], static_cast<unsigned short>(std::atoi(argv[3])), std::atoi(argv[4]), argv[5], via)) {
    if (CNetwork* net = Connect(argv[1], port, via)) {
      if (TradeBag(net)) status = 0;
      CNetwork::Destroy(net);
    }
  }
  // Comes after Destroy and after LogIn has returned, as no connection or login may outlive the
  // socket library.
  UnInitWinSock();
  SetClientLogSink(nullptr, nullptr);
  return status;
}
