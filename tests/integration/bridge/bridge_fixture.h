#pragma once
// A bridge test: its own shared-object prefix, the game's end opened in this
// process and the other end in a second process (cn-bridge-end or the test
// peer), whose output lines the test reads.
#include <string>
#include <vector>

#include "cn/bridge.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"

namespace bridgetest {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the game's end in this process (null on failure).
  CNetwork* OpenGame();
  // Releases it with CNetwork::Destroy.
  void CloseGame();

  // Starts cn-bridge-end with args (the prefix is added) and waits for its
  // "ready" line. Output goes to a log of its own; returns its index.
  int StartTool(const std::vector<std::string>& args);
  // Starts the test peer: args[0] is the mode, the prefix is put after it.
  // Waits for a line starting with `await` (if not empty).
  int StartPeer(const std::vector<std::string>& args, const std::string& await);
  // Starts program with exactly args (nothing added, nothing awaited).
  int StartPeerProgram(const std::string& program, const std::vector<std::string>& args);
  // As StartPeerProgram, with standard input read from a file holding input.
  int StartWithInput(const std::string& program, const std::vector<std::string>& args, const std::string& input);
  // The output lines of peer i so far.
  std::vector<std::string> Lines(int i);
  // Waits until peer i printed a line starting with text.
  bool WaitForLine(int i, const std::string& text, int timeoutMs = 20000);
  // Waits for peer i to end by itself; its waitpid status or -1.
  int WaitExit(int i, int timeoutMs = 20000);
  // Polls the game's end until a package arrives (null after timeoutMs).
  tagCSSvrPkg* RecvWithin(int timeoutMs = 20000);
  // Has the test peer fill all 64 slots of the game's receive area (the 65th
  // refused) and checks that the game reads them back in order, numbered 0
  // to 63, each in a slot of its own.
  void FillAllSlotsAndReadThemInOrder();
  testsupport::Process& Peer(int i) { return *procs_[i]; }

  std::string prefix_;
  CNetwork* game_ = nullptr;

 private:
  int Start(const std::string& program, std::vector<std::string> args, const std::string& await);
  testsupport::TempDir dir_{"cn-bridge"};
  std::vector<testsupport::Process*> procs_;
  std::vector<std::string> logs_;
};

// The line cn-bridge-end prints for a package received from the game.
std::string ExpectedLine(int id, const std::vector<uint8_t>& body);
// "ID:HEX" for cn-bridge-end's command line.
std::string PackageArg(int id, const std::vector<uint8_t>& body);
// Bytes of a varied pattern, different per seed.
std::vector<uint8_t> Pattern(size_t n, int seed);

}  // namespace bridgetest
