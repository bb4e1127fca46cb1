// The last step: the game connection closes and the server stops.
#include "cn/network.h"
#include "tools/demo/session.h"

namespace cn::tool::demo {

bool ShutDown(Session& s) {
  s.t.Step("Shut down");
  if (s.net) {
    CNetwork::Destroy(s.net);
    s.net = nullptr;
    s.t.Line("CNetwork::Destroy: the worker closed the socket and ended");
  }
  const int code = s.server.Stop(2000);
  if (code != 0) return s.t.Fail("cn-refserver ended with " + std::to_string(code));
  s.t.Line("cn-refserver stopped (SIGTERM), exit code 0; UnInitWinSock follows");
  return true;
}

}  // namespace cn::tool::demo
