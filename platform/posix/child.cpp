// Child processes on POSIX: posix_spawn with the output on a pipe, waitpid,
// signals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/common/port.h"
#include "platform/platform.h"

extern char** environ;

struct cn::platform::ChildObject {
  pid_t pid = -1;
  int output = -1;  // the reading end of the output pipe
  int status = -1;  // the exit code once reaped
};

namespace cn::platform {

namespace {

void SetError(char* error, size_t size, const std::string& text) {
  if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

// Reaps the child (block: waits for it); its code, or -1 while it runs.
int Reap(Child c, bool block) {
  if (c->pid <= 0) return c->status;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(c->pid, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  c->status = r < 0 ? 255 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c->pid = -1;
  return c->status;
}

}  // namespace

Child port::StartChild(const char* const* argv, size_t argc, const char* input, size_t inputSize, char* error,
                       size_t errorSize) {
  const std::string program = argv[0];
  // The input text fits the pipe's buffer (a password, not a stream), so it
  // is written whole before the program starts and the pipe closed after it.
  int in[2] = {-1, -1};
  if (inputSize > 0) {
    if (pipe2(in, O_CLOEXEC) != 0) {
      SetError(error, errorSize, "no pipe for the standard input of " + program);
      return nullptr;
    }
    const bool whole = write(in[1], input, inputSize) == static_cast<ssize_t>(inputSize);
    close(in[1]);
    if (!whole) {
      close(in[0]);
      SetError(error, errorSize, "cannot write the standard input of " + program);
      return nullptr;
    }
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    SetError(error, errorSize, std::string("pipe: ") + std::strerror(errno));
    if (in[0] >= 0) close(in[0]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  if (in[0] >= 0)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (size_t i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (in[0] >= 0) close(in[0]);
  if (rc != 0) {
    close(out[0]);
    SetError(error, errorSize, program + ": " + std::strerror(rc));
    return nullptr;
  }
  Child c = new (std::nothrow) ChildObject;
  if (!c) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    SetError(error, errorSize, "out of memory");
    return nullptr;
  }
  c->pid = pid;
  c->output = out[0];
  return c;
}

int ChildRead(Child c, char* buf, int size) {
  if (!c || c->output < 0 || size <= 0) return -1;
  for (;;) {
    const ssize_t n = read(c->output, buf, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

int ChildWait(Child c, int timeoutMs) {
  if (!c) return -1;
  if (timeoutMs < 0) return Reap(c, true);
  for (int waited = 0;; waited += 5) {
    const int code = Reap(c, false);
    if (code != -1 || waited >= timeoutMs) return code;
    SleepMs(5);
  }
}

void ChildStop(Child c, bool force) {
  if (c && c->pid > 0) kill(c->pid, force ? SIGKILL : SIGTERM);
}

uint32_t ChildId(Child c) { return c && c->pid > 0 ? static_cast<uint32_t>(c->pid) : 0; }

void ChildClose(Child c) {
  if (!c) return;
  if (c->output >= 0) close(c->output);
  delete c;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

bool OnEndRequest(void (*handler)(int)) {
  if (!handler) return false;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

}  // namespace cn::platform
