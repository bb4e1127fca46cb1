#pragma once
// The fixture of the connection's unit tests: a connection to the test's own
// loopback server, and the bodies it sends and receives, sealed and opened
// with the padded cipher as the server does it.
#include <gtest/gtest.h>

#include <cstdint>

#include "cn/network.h"
#include "crypto/cipher.h"
#include "tests/support/test_tick.h"
#include "tests/unit/network/net_test_env.h"

namespace nettest {

const uint8_t kZeroKey[16] = {};

inline Bytes Blob(uint8_t seed) {
  Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(seed * 7 + i);
  return b;
}

inline Bytes Seal(const Bytes& plain, const uint8_t* key) {
  Bytes out(cn::crypto::PaddedLength(int(plain.size())));
  int len = 0;
  cn::crypto::PaddedEncrypt(plain.data(), int(plain.size()), key, out.data(), len);
  out.resize(len);
  return out;
}

inline Bytes Open(const Bytes& sealed, const uint8_t* key) {
  Bytes out(sealed.size() + 16);
  int len = int(out.size());
  if (cn::crypto::PaddedDecrypt(sealed.data(), int(sealed.size()), key, out.data(), len) == 0) return {};
  out.resize(len);
  return out;
}

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitWinSock());
    ASSERT_TRUE(work_.error().empty()) << work_.error();
  }
  void TearDown() override {
    CNetwork::Destroy(net_);
    net_ = nullptr;
    // A test that drove the tick gives it back once its connection is gone.
    testsupport::TestTick::Restore();
    UnInitWinSock();
  }
  // Creates the connection to the test server and waits until both ends see
  // each other.
  void ConnectToServer() {
    ASSERT_TRUE(CNetwork::Create(&net_, const_cast<char*>("127.0.0.1"), server_.port(), nullptr));
    ASSERT_TRUE(server_.Accept());
    ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  }
  // Polls RecvMsg until a record comes or timeoutMs pass.
  tagCSSvrPkg* Next(int timeoutMs = 5000) {
    tagCSSvrPkg* rec = nullptr;
    WaitFor([&] { return (rec = net_->RecvMsg()) != nullptr; }, timeoutMs);
    return rec;
  }

  nettest::WorkDir work_;
  RawServer server_;
  CNetwork* net_ = nullptr;
};

}  // namespace nettest
