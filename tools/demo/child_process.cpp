// The demo runs on POSIX systems only (it drives the other tools as
// programs), so this file uses posix_spawn and waitpid directly.
#include "tools/demo/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace cn::tool::demo {

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error, const std::string& stdinText) {
  if (argv.empty() || pid_ > 0) {
    *error = "nothing to start";
    return false;
  }
  if (access(argv[0].c_str(), X_OK) != 0) {
    *error = argv[0] + " is not there (was it built?)";
    return false;
  }
  // The input text fits the pipe's buffer (a password, not a stream), so it
  // is written whole before the program starts and the pipe closed after it.
  int input[2] = {-1, -1};
  if (!stdinText.empty()) {
    if (stdinText.size() > 4096 || pipe2(input, O_CLOEXEC) != 0) {
      *error = "no pipe for the standard input of " + argv[0];
      return false;
    }
    const bool whole = write(input[1], stdinText.data(), stdinText.size()) == static_cast<ssize_t>(stdinText.size());
    close(input[1]);
    if (!whole) {
      close(input[0]);
      *error = "cannot write the standard input of " + argv[0];
      return false;
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    if (input[0] >= 0) close(input[0]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (input[0] >= 0)
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (input[0] >= 0) close(input[0]);
  if (rc != 0) {
    close(fds[0]);
    *error = argv[0] + ": " + strerror(rc);
    return false;
  }
  pid_ = pid;
  status_ = -1;
  ended_ = false;
  reader_ = std::thread(&ChildProcess::ReadOutput, this, fds[0]);
  return true;
}

void ChildProcess::ReadOutput(int fd) {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(lock_);
    partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      lines_.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> hold(lock_);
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
      if (lines_[seen].compare(0, prefix.size(), prefix) == 0) {
        *line = lines_[seen];
        if (from) *from = seen + 1;
        return true;
      }
    }
    if (ended_) return false;
    if (changed_.wait_until(hold, deadline) == std::cv_status::timeout && seen == lines_.size()) return false;
  }
}

int ChildProcess::Reap(bool block) {
  if (pid_ <= 0) return status_;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  status_ = r < 0 ? 255 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  pid_ = -1;
  // The program has ended; its output pipe closes with it (unless a child of
  // its own still holds it, which the tools never leave behind).
  if (reader_.joinable()) reader_.join();
  return status_;
}

int ChildProcess::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int code = Reap(false);
    if (pid_ <= 0) return code;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0) {
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  kill(pid_, SIGTERM);
  int code = Wait(graceMs);
  if (code == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    code = Reap(true);
  }
  return code;
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

}  // namespace cn::tool::demo
