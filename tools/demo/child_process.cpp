// The programs the demo starts, through the platform seam's child
// processes.
#include "tools/demo/child_process.h"

#include <chrono>

#include "platform/platform.h"

namespace cn::tool::demo {

// Destroying a std::thread that is still joinable terminates the process, so the reader has to be
// joined here, which Stop does by way of Reap.
ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error, const std::string& stdinText) {
  // child_ stays set until Reap closes it, so a program that has ended but was not waited for
  // still blocks a second Start.
  if (argv.empty() || child_) {
    *error = "nothing to start";
    return false;
  }
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  char why[512] = "";
  child_ = cn::platform::ChildStart(args.data(), args.size(), stdinText.data(), stdinText.size(), why, sizeof why);
  if (!child_) {
    *error = why;
    return false;
  }
  pid_ = static_cast<int>(cn::platform::ChildId(child_));
  status_ = -1;
  ended_ = false;
  // Started last, because ReadOutput uses child_ and sets ended_ when the output closes; resetting
  // ended_ after this could lose that.
  reader_ = std::thread(&ChildProcess::ReadOutput, this);
  return true;
}

void ChildProcess::ReadOutput() {
  // Carries an unfinished line from one read to the next: "ab\r" and then "\ncd" give the line
  // "ab" and keep "cd".
  std::string partial;
  char buf[4096];
  for (;;) {
    const int n = cn::platform::ChildRead(child_, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(lock_);
    partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      // A Windows program ends its lines with CR LF.
      const size_t end = nl > 0 && partial[nl - 1] == '\r' ? nl - 1 : nl;
      lines_.push_back(partial.substr(0, end));
      partial.erase(0, nl + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Output that ends without a line end still counts as a line.
  if (!partial.empty()) lines_.push_back(partial);
  ended_ = true;
  changed_.notify_all();
}

bool ChildProcess::WaitForLine(const std::string& prefix, int timeoutMs, std::string* line, size_t* from) {
  std::unique_lock<std::mutex> hold(lock_);
  size_t seen = from ? *from : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      // A line shorter than prefix compares unequal, and an empty prefix takes the next line
      // whatever it says.
      if (lines_[seen].compare(0, prefix.size(), prefix) == 0) {
        *line = lines_[seen];
        if (from) *from = seen + 1;
        return true;
      }
    }
    // Looked at only after the scan, so a line printed just before the program ended is still
    // found.
    if (ended_) return false;
    // The wait releases lock_ so that ReadOutput can add lines. If some arrived just as the time
    // ran out, seen is below the size and they get one more scan before the search gives up.
    if (changed_.wait_until(hold, deadline) == std::cv_status::timeout && seen == lines_.size()) return false;
  }
}

int ChildProcess::Reap(int timeoutMs) {
  // Once reaped, the kept exit code is returned again, so Wait after Stop gives the same answer.
  if (!child_) return status_;
  const int code = cn::platform::ChildWait(child_, timeoutMs);
  if (code == -1) return -1;
  status_ = code;
  // The program has ended; its output pipe closes with it (unless a child of
  // its own still holds it, which the tools never leave behind).
  if (reader_.joinable()) reader_.join();
  // ReadOutput reads through child_, so the handle is closed only after the join above.
  cn::platform::ChildClose(child_);
  child_ = nullptr;
  pid_ = -1;
  return status_;
}

int ChildProcess::Wait(int timeoutMs) { return Reap(timeoutMs); }

int ChildProcess::Stop(int graceMs) {
  if (!child_) {
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  cn::platform::ChildStop(child_, false);
  int code = Reap(graceMs);
  if (code == -1 && child_) {
    cn::platform::ChildStop(child_, true);
    // Waits without a limit, since the program has now been stopped by force.
    code = Reap(-1);
  }
  return code;
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

}  // namespace cn::tool::demo
