#include "tests/integration/bridge/bridge_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "tests/support/test_os.h"
#include "tests/support/text_file.h"

namespace bridgetest {

void BridgeTest::SetUp() {
  static std::atomic<int> counter{0};
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (c == '/') c = '_';
  if (name.size() > 20) name.resize(20);
  prefix_ = "cnb" + std::to_string(testsupport::ProcessId()) + "_" + std::to_string(counter++) + name + "_";
  cn::platform::SetSharedNamePrefix(prefix_.c_str());
}

void BridgeTest::TearDown() {
  CloseGame();
  for (testsupport::Process* p : procs_) delete p;  // stops what still runs
  procs_.clear();
  cn::platform::SetSharedNamePrefix("");
}

CNetwork* BridgeTest::OpenGame() {
  CNetwork* net = nullptr;
  if (!CDummyNetwork::CreateDummy(&net, false)) return nullptr;
  game_ = net;
  return net;
}

void BridgeTest::CloseGame() {
  CNetwork::Destroy(game_);
  // Cleared so that the CloseGame in TearDown does not destroy the same object again after a test
  // closed it itself.
  game_ = nullptr;
}

int BridgeTest::Start(const std::string& program, std::vector<std::string> args, const std::string& await) {
  std::string log = dir_.File("peer" + std::to_string(procs_.size()) + ".log");
  args.insert(args.begin(), program);
  auto* p = new testsupport::Process;
  procs_.push_back(p);
  logs_.push_back(log);
  int index = static_cast<int>(procs_.size()) - 1;
  EXPECT_TRUE(p->Start(args, log)) << program;
  if (!await.empty()) {
    EXPECT_TRUE(WaitForLine(index, await)) << program << " never said " << await;
  }
  return index;
}

int BridgeTest::StartTool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--prefix", prefix_};
  all.insert(all.end(), args.begin(), args.end());
  return Start(CN_BRIDGE_END, all, "ready");
}

int BridgeTest::StartPeer(const std::vector<std::string>& args, const std::string& await) {
  std::vector<std::string> all = args;
  // args must hold at least the mode, or this position lies past the end. {"fill", "64"} becomes
  // fill, prefix, 64.
  all.insert(all.begin() + 1, prefix_);  // mode, prefix, arguments
  return Start(CN_BRIDGE_PEER, all, await);
}

int BridgeTest::StartPeerProgram(const std::string& program, const std::vector<std::string>& args) {
  return Start(program, args, "");
}

int BridgeTest::StartWithInput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input) {
  std::string file = dir_.File("input" + std::to_string(procs_.size()) + ".txt");
  EXPECT_TRUE(testsupport::WriteFile(file, input));
  // The shell only redirects standard input and becomes the program.
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" < \"" + file + "\"", program};
  // The shell takes program as $0 and these as $@, so arguments with spaces stay whole. Because of
  // exec the program keeps the shell's pid, and the waits observe the program itself.
  all.insert(all.end(), args.begin(), args.end());
  return Start("/bin/sh", all, "");
}

std::vector<std::string> BridgeTest::Lines(int i) {
  std::vector<std::string> out;
  // The programs print text (CR LF lines on Windows).
  std::istringstream in(testsupport::ReadTextFile(logs_[i]));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool BridgeTest::WaitForLine(int i, const std::string& text, int timeoutMs) {
  auto has = [&] {
    for (const std::string& l : Lines(i))
      if (l.compare(0, text.size(), text) == 0) return true;
    return false;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    if (has()) return true;
    // Ended, but not reaped: WaitExit still gets its status.
    if (testsupport::ProcessEnded(procs_[i]->pid())) return has();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int BridgeTest::WaitExit(int i, int timeoutMs) { return procs_[i]->Wait(timeoutMs); }

tagCSSvrPkg* BridgeTest::RecvWithin(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // The package passes to the caller, who hands it back through FreeRecvMsg.
    if (tagCSSvrPkg* p = game_->RecvMsg()) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

void BridgeTest::FillAllSlotsAndReadThemInOrder() {
  // Waiting for "done" means the peer has finished filling before the first read, so no slot is
  // freed while it still writes; the 65th package is the one refused.
  int peer = StartPeer({"fill", "64"}, "done");
  EXPECT_TRUE(WaitForLine(peer, "filled 64 refused 1"));
  for (int i = 0; i < 64; ++i) {
    tagCSSvrPkg* r = game_->RecvMsg();
    ASSERT_NE(r, nullptr) << i;
    // Starts at a value no package carries.
    int value = -1;
    memcpy(&value, r->abyBody, sizeof value);
    EXPECT_EQ(value, i) << "a slot given as two packages, or out of order";
    game_->FreeRecvMsg(r);
  }
}

static std::string Hex(const std::vector<uint8_t>& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    // High half first, so 0x2f becomes "2f".
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

std::string ExpectedLine(int id, const std::vector<uint8_t>& body) {
  // The checksum is the exclusive-or of the head words; the reserved words
  // of a bridge slot are zero.
  unsigned sum = 16u ^ static_cast<unsigned>(body.size()) ^ (static_cast<unsigned>(id) & 0xFFFFu);
  char head[160];
  snprintf(head, sizeof head, "recv id=%d len=%zu headlen=16 checksum=0x%04x reserved=0000000000000000 body=", id,
           body.size(), sum);
  return head + Hex(body);
}

std::string PackageArg(int id, const std::vector<uint8_t>& body) { return std::to_string(id) + ":" + Hex(body); }

// The same n and seed give the same bytes on every run, and a shorter pattern is the start of a
// longer one with that seed.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after short periods.
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

}  // namespace bridgetest
