// The connection's failure path for a broken socket: each place it can break
// records NETWORK_ERR_NET_DOWN and the socket library's code (the end of the
// stream has none) and writes its own line, which operators match word for
// word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cn/network.h"
#include "network/connection.h"
#include "tests/support/log_capture.h"

namespace {

using cn::network::Connection;
using cn::network::NetDownAt;

// A connection that is built but never started: no worker, no socket.
class Idle : public CNetwork {
 public:
  Idle() : CNetwork(host_, 1, nullptr) {}
  ~Idle() override = default;

 private:
  static char host_[];
};
char Idle::host_[] = "127.0.0.1";

struct Case {
  NetDownAt at;
  int code;
  const char* line;
  int netErr;  // GetLastNetErr() after it
};

TEST(FailurePath, EachPlaceRecordsTheErrorAndWritesItsOwnLine) {
  const int before = 4242;  // a code kept from an earlier failure
  const Case cases[] = {
      {NetDownAt::kWaitRead, 104, "NETWORK_ERR_NET_DOWN, can read, socket select err,neterr=104,winerr=104", 104},
      {NetDownAt::kWaitWrite, 32, "NETWORK_ERR_NET_DOWN, can write, socket select err,neterr=32, winerr=32", 32},
      {NetDownAt::kSend, 32, "NETWORK_ERR_NET_DOWN, sendlen = 0, lasterr=32, winerr=32", 32},
      {NetDownAt::kRecv, 104, "NETWORK_ERR_NET_DOWN, recv len = 0, neterr=104, winerr=104", 104},
      {NetDownAt::kRecvEnd, 0, "NETWORK_ERR_NET_DOWN, recv len = 0", before},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    Idle net;
    Connection::RecordNetError(net, before);
    EXPECT_EQ(Connection::NetDown(net, c.at, c.code), -1) << c.line;
    EXPECT_EQ(net.GetLastErr(), NETWORK_ERR_NET_DOWN) << c.line;
    EXPECT_EQ(net.GetLastNetErr(), c.netErr) << c.line;
    EXPECT_EQ(log.Texts(), std::vector<std::string>{c.line});
  }
}

}  // namespace
