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
  const char* relayNames[2] = {"game", "account"};
  for (int i = 0; i < 2; ++i) {
    ChildProcess& relay = s.relays[i];
    if (relay.pid() <= 0) continue;
    const int relayCode = relay.Stop(2000);
    // Its lines: the schedule's phases, and one per connection it relayed
    // with its counts.
    for (const std::string& line : relay.Lines())
      if (line.compare(0, 11, "connection ") == 0 || line.compare(0, 9, "schedule:") == 0)
        s.t.Line(std::string("cn-relay (") + relayNames[i] + "): " + line);
    if (relayCode != 0) return s.t.Fail("cn-relay ended with " + std::to_string(relayCode));
  }
  const int code = s.server.Stop(2000);
  if (code != 0) return s.t.Fail("cn-refserver ended with " + std::to_string(code));
  s.t.Line("cn-refserver stopped (SIGTERM), exit code 0; UnInitWinSock follows");
  return true;
}

}  // namespace cn::tool::demo
