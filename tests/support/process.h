#pragma once
// Starting and stopping real peers (proxies, servers, a second test process)
// on loopback. Every peer is started with its own ports and stopped by PID.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/loopback_socket.h"  // the loopback servers and ports

namespace testsupport {

// A fresh temporary directory, removed with its contents by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "cn-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes text to a file; false on failure.
bool WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// A child process. The destructor stops it (SIGTERM, then SIGKILL after
// killAfterMs) and reaps it.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (searched on PATH) with argv. Standard output and error go
  // to logPath when given (appended), else to /dev/null. False on failure.
  bool Start(const std::vector<std::string>& argv, const std::string& logPath = "",
             const std::vector<std::string>& extraEnv = {});
  // The system's id of the child (-1 when none runs).
  long pid() const { return pid_; }
  bool Running();
  // Sends sig to the process (and its process group).
  void Signal(int sig);
  // Halts the process where it is, as SIGSTOP does (on Windows its threads
  // are suspended), until it is killed. False when it could not be halted.
  bool Freeze();
  // Stops and reaps it; returns its exit status as waitpid gives it (-1 if
  // there was none).
  int Stop(int killAfterMs = 3000);
  // Waits for it to end by itself; returns the waitpid status or -1 on time-out.
  int Wait(int timeoutMs);

 private:
  long pid_ = -1;
};

// Whether a program is on PATH (or an executable path).
bool HaveProgram(const std::string& name);

}  // namespace testsupport
