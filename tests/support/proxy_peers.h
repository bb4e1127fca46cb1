#pragma once
// Real proxy servers for the tests, each started from a temporary config on a
// free loopback port and stopped by PID when its object goes away:
// dante (SOCKS4/SOCKS5), microsocks (SOCKS5 user/password), squid and
// tinyproxy (HTTP CONNECT) and the NTLM-verifying proxy (ntlm_proxy.py).
//
//   auto peer = testsupport::StartSquid(testsupport::SquidMode::kBasic, "u", "p");
//   if (peer->absent()) GTEST_SKIP() << peer->why();
//   ASSERT_TRUE(peer->running()) << peer->why();
//   ... connect through 127.0.0.1:peer->port() ...
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace testsupport {

// One running peer. When it could not start, running() is false and why()
// says why; absent() is true when only its program is missing.
class ProxyPeer {
 public:
  ProxyPeer();
  ~ProxyPeer();
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  uint16_t port() const { return port_; }
  bool running() const { return running_; }
  bool absent() const { return absent_; }
  const std::string& why() const { return why_; }
  // Text of the peer's log files (for failure messages and checks).
  std::string LogText() const;

  // Used by the Start functions.
  TempDir& dir() { return dir_; }
  Process& process() { return process_; }
  void SetPort(uint16_t port) { port_ = port; }
  void SetLogFiles(const std::string& files) { logFiles_ = files; }
  bool Fail(const std::string& why, bool absent = false);
  bool Launch(const std::vector<std::string>& argv, int readyMs);
  void SetStopGraceMs(int ms) { stopGraceMs_ = ms; }

 private:
  TempDir dir_;
  Process process_;
  uint16_t port_ = 0;
  bool running_ = false;
  bool absent_ = false;
  int stopGraceMs_ = 1000;
  std::string why_;
  std::string logFiles_;  // space-separated names inside dir_
};

enum class DanteMode {
  kNoAuth,    // SOCKS4 and SOCKS5 without authentication
  kUsername,  // SOCKS5 user name/password checked against system users
};
// Both modes refuse every connection to 127.0.0.3 (a "socks block" rule).
std::unique_ptr<ProxyPeer> StartDante(DanteMode mode);

// microsocks with one user name and password.
std::unique_ptr<ProxyPeer> StartMicrosocks(const std::string& user, const std::string& password);

enum class SquidMode {
  kOpen,      // CONNECT to any loopback port, no authentication
  kOnly443,   // CONNECT only to port 443, no authentication
  kBasic,     // CONNECT with Basic authentication of user/password
  kNtlmFake,  // NTLM through ntlm_fake_auth (a challenge real clients refuse)
};
std::unique_ptr<ProxyPeer> StartSquid(SquidMode mode, const std::string& user = "", const std::string& password = "");

// tinyproxy with BasicAuth user/password (wrong credentials get 401).
std::unique_ptr<ProxyPeer> StartTinyproxy(const std::string& user, const std::string& password);

// The NTLM-verifying proxy: opens the tunnel only to the right NTLMv2 answer
// for domain\user with password. Its log has one line per AUTHENTICATE.
std::unique_ptr<ProxyPeer> StartNtlmProxy(const std::string& user, const std::string& password,
                                          const std::string& domain);

// A throwaway system user (useradd/chpasswd), removed again by the destructor.
// Needs root; ok() is false otherwise, with why().
class SystemUser {
 public:
  SystemUser(const std::string& name, const std::string& password);
  ~SystemUser();
  SystemUser(const SystemUser&) = delete;
  SystemUser& operator=(const SystemUser&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  std::string name_;
  bool ok_ = false;
  std::string why_;
};

// Runs a shell command; returns its exit status (0 on success).
int RunCommand(const std::string& command);

}  // namespace testsupport
