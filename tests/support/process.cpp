#include "tests/support/process.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {
int LoopbackSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

uint16_t FreeLoopbackPort() {
  int fd = LoopbackSocket();
  sockaddr_in a = Loopback(0);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
  chmod(path_.c_str(), 0777);  // peers that drop privileges write here too
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_DEPTH visits contents before their directory, since remove fails on one that is not empty;
  // FTW_PHYS keeps the walk from following symbolic links out of the tree.
  nftw(path_.c_str(),
       [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

Process::~Process() { Stop(); }

bool Process::Start(const std::vector<std::string>& argv, const std::string& logPath,
                    const std::vector<std::string>& extraEnv) {
  if (argv.empty()) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The child leads its own process group, so Signal can reach its descendants without hitting
    // the test program.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    int out = logPath.empty() ? open("/dev/null", O_WRONLY)
                              : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    dup2(out, 1);
    dup2(out, 2);
    for (const std::string& e : extraEnv) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. Start has already returned true in the parent, so the
    // failure shows only as exit code 127 from Wait or Stop.
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool Process::Running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Process::Signal(int sig) {
  if (pid_ > 0) {
    // The group may not exist yet if the child has not reached setpgid, so the pid is signalled as
    // well.
    kill(-pid_, sig);
    kill(pid_, sig);
  }
}

int Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    if (NowMs() >= end) return -1;
    usleep(5000);
  }
}

int Process::Stop(int killAfterMs) {
  if (pid_ <= 0) return -1;
  Signal(SIGTERM);
  pid_t pid = pid_;
  int status = Wait(killAfterMs);
  // Wait returns -1 on time-out and leaves pid_ set; SIGKILL also ends a child halted by Freeze,
  // so the blocking waitpid can follow.
  if (status == -1 && pid_ > 0) {
    Signal(SIGKILL);
    int s;
    waitpid(pid, &s, 0);
    pid_ = -1;
    return s;
  }
  return status;
}

bool WaitForPort(uint16_t port, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    int fd = LoopbackSocket();
    sockaddr_in a = Loopback(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    if (NowMs() >= end) return false;
    usleep(10000);
  }
}

void KillPidFile(const std::string& pidFile, int killAfterMs) {
  std::string text = ReadFile(pidFile);
  pid_t pid = static_cast<pid_t>(atoi(text.c_str()));
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int64_t end = NowMs() + killAfterMs;
  while (kill(pid, 0) == 0 && NowMs() < end) usleep(10000);
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

bool HaveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  p += ":/usr/sbin:/sbin";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void EchoConnection(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = send(fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w <= 0) {
        close(fd);
        return;
      }
      off += w;
    }
  }
  close(fd);
}

EchoServer::EchoServer() {
  listenFd_ = LoopbackSocket();
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(0);
  bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(listenFd_, 64);
  int fd = listenFd_;
  thread_ = new std::thread([fd] {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;  // the listening socket was shut down
      }
      std::thread(EchoConnection, c).detach();
    }
  });
}

EchoServer::~EchoServer() {
  shutdown(listenFd_, SHUT_RDWR);
  close(listenFd_);
  std::thread* t = static_cast<std::thread*>(thread_);
  if (t) {
    t->join();
    delete t;
  }
}

}  // namespace testsupport
