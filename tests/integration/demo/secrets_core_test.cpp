// Core dumps (gcore) of the real reference server after it answered a login
// and of the real demo after its login step, searched for the account's
// password, the first digest of it and the password key. Each secret may be
// only where the program still needs it: the server keeps one password key
// per account and nothing else; the demo, done with the login, keeps none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cn/login.h"
#include "cn/network.h"
#include "crypto/md5.h"
#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"

namespace {

// A password no other part of the run holds.
const char kPassword[] = "Lantern-9 harbour";
const int kAccount = 20071;

struct Secrets {
  std::string password, digest, key;
  Secrets() : password(kPassword) {
    unsigned char once[16], twice[16];
    // The protocol takes the first 16 characters.
    cn::crypto::Md5Digest(once, reinterpret_cast<const unsigned char*>(kPassword), 16);
    cn::crypto::Md5Digest(twice, once, 16);
    digest.assign(reinterpret_cast<char*>(once), 16);
    key.assign(reinterpret_cast<char*>(twice), 16);
  }
};

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string BinaryDir() {
  const char* s = std::getenv("CN_BINARY_DIR");
  return s ? s : ".";
}

// Runs program to its end (stdout and stderr into logPath); its exit code.
int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath, int timeoutMs = 120000) {
  testsupport::Process p;
  if (!p.Start(argv, logPath)) return -1;
  return testsupport::ExitCode(p.Wait(timeoutMs));
}

struct Expect {
  const char* what;
  size_t password, digest, key;
};

void CheckCore(const std::string& core, const Secrets& s, const Expect& e) {
  ASSERT_GT(core.size(), 4096u) << e.what << ": no core was written";
  EXPECT_EQ(Count(core, s.password), e.password) << e.what << ": copies of the password";
  EXPECT_EQ(Count(core, s.password.substr(0, 16)), e.password) << e.what << ": copies of its first 16 characters";
  EXPECT_EQ(Count(core, s.digest), e.digest) << e.what << ": copies of the password's first digest";
  EXPECT_EQ(Count(core, s.key), e.key) << e.what << ": copies of the password key";
}

TEST(SecretsInCore, ReferenceServerAfterALoginKeepsOneKeyPerAccount) {
  const Secrets s;
  testsupport::TempDir dir("cn-core");
  testsupport::RefServerPeer server;
  const std::string passwords = dir.File("passwords");
  ASSERT_TRUE(testsupport::WriteFile(passwords, std::string(kPassword) + "\n"));
  ASSERT_TRUE(server.Start({"--account-port", "0", "--account", std::to_string(kAccount), "--password-file",
                            passwords}))
      << server.Log();
  ASSERT_TRUE(server.WaitForLines("account service listening on ", 1, 5000)) << server.Log();
  const uint16_t port = static_cast<uint16_t>(std::atoi(server.Lines("account service listening on ")[0].c_str() + 29));
  ASSERT_TRUE(InitWinSock());
  {
    CLoginSocket login;
    login.Init(const_cast<char*>("127.0.0.1"), port, nullptr);
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(kPassword), LOGIN_PASSWORD_TEXT));
    int result = LOGIN_RESULT_PENDING;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result == LOGIN_RESULT_PENDING && std::chrono::steady_clock::now() < until) {
      if (!login.Update()) break;
      result = login.GetResult();
    }
    EXPECT_EQ(result, LOGIN_RESULT_ACCEPTED) << server.Log();
  }
  UnInitWinSock();
  ASSERT_TRUE(server.WaitForLines("account: reply", 1, 5000)) << server.Log();
  const std::string prefix = dir.File("server");
  ASSERT_EQ(RunToEnd({"gcore", "-o", prefix, std::to_string(server.pid())}, dir.File("gcore.out")), 0)
      << testsupport::ReadFile(dir.File("gcore.out"));
  CheckCore(testsupport::ReadFile(prefix + "." + std::to_string(server.pid())), s, {"cn-refserver", 0, 0, 1});
  server.Stop();
}

TEST(SecretsInCore, DemoAfterItsLoginStepKeepsNoSecret) {
  const Secrets s;
  testsupport::TempDir dir("cn-core");
  const std::string passwordFile = dir.File("password");
  ASSERT_TRUE(testsupport::WriteFile(passwordFile, std::string(kPassword) + "\n"));
  const std::string core = dir.File("demo.core");
  // The demo stops where its login step is over and the game connection is
  // next; gdb writes its core there and lets it run on.
  const int rc = RunToEnd({"gdb", "-nx", "-batch", "-ex", "set breakpoint pending on", "-ex",
                           "break cn::tool::demo::ConnectGame", "-ex", "run", "-ex", "gcore " + core, "-ex", "continue",
                           "--args", BinaryDir() + "/tools/demo/cn-demo", "--no-bridge", "--password-file",
                           passwordFile},
                          dir.File("gdb.out"));
  const std::string out = testsupport::ReadFile(dir.File("gdb.out"));
  ASSERT_EQ(rc, 0) << out;
  ASSERT_NE(out.find("demo: success"), std::string::npos) << out;
  CheckCore(testsupport::ReadFile(core), s, {"cn-demo", 0, 0, 0});
}

}  // namespace
