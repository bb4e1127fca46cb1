#pragma once
// The fixture of every test of one connection (CNetwork), whatever its peer:
// a working folder of its own holding the description, the socket library
// up for the test, the connection destroyed and the tick given back at its
// end, its connect awaited and its records polled.
#include <gtest/gtest.h>

#include <string>

#include "cn/network.h"
#include "tests/support/net_test_env.h"
#include "tests/support/test_tick.h"

namespace testsupport {

class ConnectionTest : public ::testing::Test {
 protected:
  // The working folder as WorkDir makes it: the tests' own schema, another
  // schema file, or no description at all.
  explicit ConnectionTest(bool withDescription = true, const std::string& schemaPath = "")
      : work_(withDescription, schemaPath) {}

  void SetUp() override {
    ASSERT_TRUE(InitWinSock());
    ASSERT_TRUE(work_.error().empty()) << work_.error();
  }
  void TearDown() override {
    CNetwork::Destroy(net_);
    net_ = nullptr;
    // A test that drove the tick gives it back once its connection is gone.
    TestTick::Restore();
    UnInitWinSock();
  }
  // Creates the connection to 127.0.0.1:port (through proxy, when given).
  ::testing::AssertionResult Create(uint16_t port, proxycfg* proxy = nullptr) {
    if (CNetwork::Create(&net_, const_cast<char*>("127.0.0.1"), port, proxy)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "CNetwork::Create to port " << port << " failed";
  }
  // Waits until the connection is connected; else says where it stands.
  ::testing::AssertionResult Connected(int timeoutMs) {
    if (WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTED; }, timeoutMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state " << net_->GetState() << " error " << net_->GetLastErr() << "\n";
  }
  // Polls RecvMsg until a record comes or timeoutMs pass (null then).
  tagCSSvrPkg* Next(int timeoutMs = 5000) {
    tagCSSvrPkg* rec = nullptr;
    WaitFor([&] { return (rec = net_->RecvMsg()) != nullptr; }, timeoutMs);
    return rec;
  }

  WorkDir work_;
  CNetwork* net_ = nullptr;
};

}  // namespace testsupport
