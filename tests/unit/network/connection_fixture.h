#pragma once
// The fixture of the connection's unit tests: a connection to the test's own
// loopback server, and the bodies it sends and receives, sealed and opened
// with the padded cipher as the server does it.
#include <gtest/gtest.h>

#include <cstdint>

#include "cn/network.h"
#include "crypto/cipher.h"
#include "tests/support/connection_test.h"
#include "tests/support/net_test_env.h"

namespace nettest {

const uint8_t kZeroKey[16] = {};

inline testsupport::Bytes Blob(uint8_t seed) {
  testsupport::Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(seed * 7 + i);
  return b;
}

inline testsupport::Bytes Seal(const testsupport::Bytes& plain, const uint8_t* key) {
  testsupport::Bytes out(cn::crypto::PaddedLength(int(plain.size())));
  int len = 0;
  cn::crypto::PaddedEncrypt(plain.data(), int(plain.size()), key, out.data(), len);
  out.resize(len);
  return out;
}

inline testsupport::Bytes Open(const testsupport::Bytes& sealed, const uint8_t* key) {
  testsupport::Bytes out(sealed.size() + 16);
  int len = int(out.size());
  if (cn::crypto::PaddedDecrypt(sealed.data(), int(sealed.size()), key, out.data(), len) == 0) return {};
  out.resize(len);
  return out;
}

// The connection to the test's own loopback server.
class Connection : public testsupport::ConnectionTest {
 protected:
  // Creates the connection to the test server and waits until both ends see
  // each other.
  void ConnectToServer() {
    ASSERT_TRUE(Create(server_.port()));
    ASSERT_TRUE(server_.Accept());
    ASSERT_TRUE(Connected(5000));
  }

  testsupport::RawServer server_;
};

}  // namespace nettest
