#pragma once
// A program the demo starts as a second process: its standard output and
// error are collected line by line on a thread of their own, so the demo can
// wait for a line ("listening on 4000") and show what the program said.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace cn::tool::demo {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Stops the program if it still runs (as Stop).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with argv in the current directory. Its standard
  // input is stdinText through a pipe (a secret never goes on argv), or the
  // null device when stdinText is empty. False with a reason when it cannot
  // be started.
  bool Start(const std::vector<std::string>& argv, std::string* error, const std::string& stdinText = "");
  // Waits up to timeoutMs for a line that starts with prefix and returns it
  // in *line. The search starts at line number *from when given, which then
  // moves past the line found. False when the program ended or the time ran
  // out first.
  bool WaitForLine(const std::string& prefix, int timeoutMs, std::string* line, size_t* from = nullptr);
  // Waits up to timeoutMs (negative: no limit) for the program to end by
  // itself. Its exit code, or -1 on time-out (it still runs) and 128 +
  // signal when a signal ended it.
  int Wait(int timeoutMs);
  // Asks the program to end (SIGTERM, or its end-request event on Windows),
  // kills it after graceMs, reaps it and returns its exit code as Wait does.
  // -1 when none was started.
  int Stop(int graceMs = 2000);
  // Every line the program printed so far.
  std::vector<std::string> Lines();
  int pid() const { return pid_; }

 private:
  void ReadOutput();
  int Reap(int timeoutMs);

  cn::platform::Child child_ = nullptr;
  int pid_ = -1;
  int status_ = -1;  // exit code once reaped
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;  // the output pipe closed
};

}  // namespace cn::tool::demo
