// Launchers of the real proxy peers: each writes its config into its own
// temporary directory, starts the program on a free loopback port, waits until
// it listens and is stopped by PID (its whole process group) when it ends.
#include "tests/support/proxy_peers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/peer_host.h"
#include "tests/support/test_os.h"

namespace testsupport {

namespace {
const int kReadyMs = 5000;

// The search resumes behind the inserted text, so a replacement may contain what it replaces, as
// Quote's does; rescanning it would never end. what must not be empty, because an empty string
// matches at every position.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Without CN_SOURCE_DIR the tests must run from the source root, as paths are then relative to the
// current directory.
std::string SourceDir() {
  const char* dir = getenv("CN_SOURCE_DIR");
  return dir ? dir : ".";
}

// Single quotes for the shell.
std::string Quote(const std::string& s) { return "'" + Replace(s, "'", "'\\''") + "'"; }

// Output of a command (first line), for "openssl passwd".
std::string CommandOutput(const std::string& command) {
  // RunCommand yields only an exit status, so the output goes through a file in a directory that
  // lives as long as this call. The redirection is appended to the command's end: in a pipeline it
  // catches the last program only. A failed command and one that prints nothing both give an empty
  // string.
  TempDir dir("cn-command");
  const std::string out = dir.File("out");
  if (RunCommand(command + " >" + Quote(out)) != 0) return "";
  std::string s = ReadFile(out);
  // Without a newline find gives npos, and substr then keeps the whole text.
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}
}  // namespace

ProxyPeer::ProxyPeer() : dir_("cn-proxy-peer") {
  // Peers that drop privileges (squid to proxy, tinyproxy to nobody) write
  // logs and pid files here.
  SetFileMode(dir_.path(), 0777);
}

ProxyPeer::~ProxyPeer() {
  // Stopping here applies the peer's own grace time. It leaves no pid behind, so the destructor of
  // process_, with its longer default, finds nothing to do; dir_ is declared first and so is
  // removed last, after the process has ended.
  if (process_.pid() > 0) process_.Stop(stopGraceMs_);
}

std::string ProxyPeer::LogText() const {
  std::string all;
  std::stringstream names(logFiles_);
  std::string name;
  while (names >> name) all += "--- " + name + "\n" + ReadFile(dir_.File(name));
  return all;
}

// Returns false so that Launch can record the reason and leave in one statement. The text stays
// available through why() after the process is gone.
bool ProxyPeer::Fail(const std::string& why, bool absent) {
  why_ = why;
  absent_ = absent;
  running_ = false;
  return false;
}

// The port must be set before this call, and the log file names too if a failure is to quote them.
// Only a missing program is marked absent here, which lets a test skip; later failures leave
// absent() false.
bool ProxyPeer::Launch(const std::vector<std::string>& argv, int readyMs) {
  if (!HaveProgram(argv[0])) return Fail(argv[0] + " is not installed", true);
  if (!process_.Start(argv, dir_.File("stdout.log"))) return Fail("cannot start " + argv[0]);
  // Start succeeds as soon as the fork does, so a program that cannot be executed or rejects its
  // config is noticed only here, after the full readyMs.
  if (!WaitForPort(port_, readyMs)) {
    process_.Stop(200);
    return Fail(argv[0] + " did not listen on port " + std::to_string(port_) + "\n" +
                ReadFile(dir_.File("stdout.log")) + LogText());
  }
  running_ = true;
  return true;
}

std::unique_ptr<ProxyPeer> StartDante(DanteMode mode) {
  auto peer = std::make_unique<ProxyPeer>();
  peer->SetPort(FreeLoopbackPort());
  // One keyword per line: dante takes a list keyword followed by another
  // keyword on the same line as a syntax error.
  std::string conf =
      "logoutput: RUNDIR/dante.log\n"
      "internal: 127.0.0.1 port = PORT\n"
      "external: 127.0.0.1\n"
      "clientmethod: none\n"
      "socksmethod: METHOD\n"
      "user.privileged: root\n"
      "user.unprivileged: nobody\n"
      "client pass {\n"
      "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
      "  log: error\n"
      "}\n"
      "socks block {\n"
      "  from: 0.0.0.0/0 to: 127.0.0.3/32\n"
      "  log: error connect\n"
      "}\n"
      "socks pass {\n"
      "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
      "  command: connect\n"
      "  protocol: tcp\n"
      "  log: error connect disconnect\n"
      "}\n";
  conf = Replace(conf, "RUNDIR", peer->dir().path());
  conf = Replace(conf, "PORT", std::to_string(peer->port()));
  conf = Replace(conf, "METHOD", mode == DanteMode::kUsername ? "username" : "none");
  WriteFile(peer->dir().File("danted.conf"), conf);
  peer->SetLogFiles("dante.log");
  // Its children take seconds to go after SIGTERM; the group gets SIGKILL soon.
  peer->SetStopGraceMs(300);
  peer->Launch({"danted", "-f", peer->dir().File("danted.conf"), "-p", peer->dir().File("danted.pid")}, kReadyMs);
  return peer;
}

std::unique_ptr<ProxyPeer> StartMicrosocks(const std::string& user, const std::string& password) {
  auto peer = std::make_unique<ProxyPeer>();
  peer->SetPort(FreeLoopbackPort());
  peer->Launch({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(peer->port()), "-u", user, "-P", password},
               kReadyMs);
  return peer;
}

std::unique_ptr<ProxyPeer> StartSquid(SquidMode mode, const std::string& user, const std::string& password) {
  auto peer = std::make_unique<ProxyPeer>();
  peer->SetPort(FreeLoopbackPort());
  const std::string run = peer->dir().path();
  // squid drops to user proxy: its directory must belong to it.
  if (!GiveToUser(run, "proxy")) {
    peer->Fail("cannot give " + run + " to user proxy");
    return peer;
  }
  std::string conf =
      "http_port 127.0.0.1:PORT\n"
      "pid_filename RUNDIR/squid.pid\n"
      "cache_log RUNDIR/cache.log\n"
      "access_log stdio:RUNDIR/access.log\n"
      "cache_store_log none\n"
      "cache deny all\n"
      "cache_mem 0 MB\n"
      "coredump_dir RUNDIR\n"
      "netdb_filename none\n"
      "pinger_enable off\n"
      "shutdown_lifetime 0 seconds\n"
      "dns_nameservers 127.0.0.1\n"
      "acl CONNECT method CONNECT\n"
      "acl to_lo dst 127.0.0.0/8\n"
      "acl SSL_ports port 443\n";
  if (mode == SquidMode::kBasic || mode == SquidMode::kNtlmFake) {
    std::string hash = CommandOutput("openssl passwd -apr1 " + Quote(password));
    if (hash.empty()) {
      peer->Fail("openssl passwd failed");
      return peer;
    }
    WriteFile(run + "/htpasswd", user + ":" + hash + "\n");
    SetFileMode(run + "/htpasswd", 0644);
  }
  if (mode == SquidMode::kNtlmFake) {
    conf +=
        "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
        "auth_param ntlm children 2 startup=1\n"
        "auth_param ntlm keep_alive on\n";
  }
  if (mode == SquidMode::kBasic || mode == SquidMode::kNtlmFake) {
    conf +=
        "auth_param basic program /usr/lib/squid/basic_ncsa_auth RUNDIR/htpasswd\n"
        "auth_param basic children 2 startup=1\n"
        "auth_param basic realm proxycheck\n"
        "acl authed proxy_auth REQUIRED\n";
  }
  conf +=
      "http_access deny !to_lo\n"
      "http_access deny !CONNECT\n";
  switch (mode) {
    case SquidMode::kOpen:
      conf += "http_access allow all\n";
      break;
    case SquidMode::kOnly443:
      conf += "http_access deny CONNECT !SSL_ports\nhttp_access allow all\n";
      break;
    case SquidMode::kBasic:
    case SquidMode::kNtlmFake:
      conf += "http_access allow authed\nhttp_access deny all\n";
      break;
  }
  conf = Replace(conf, "RUNDIR", run);
  conf = Replace(conf, "PORT", std::to_string(peer->port()));
  WriteFile(run + "/squid.conf", conf);
  peer->SetLogFiles("cache.log access.log");
  // A distinct service name per instance keeps their shared segments apart.
  std::string name = "cnproxy" + std::to_string(testsupport::ProcessId()) + "p" + std::to_string(peer->port());
  peer->Launch({"squid", "-N", "-n", name, "-f", run + "/squid.conf"}, 15000);
  return peer;
}

std::unique_ptr<ProxyPeer> StartTinyproxy(const std::string& user, const std::string& password) {
  auto peer = std::make_unique<ProxyPeer>();
  peer->SetPort(FreeLoopbackPort());
  std::string conf =
      "User nobody\n"
      "Group nogroup\n"
      "Port PORT\n"
      "Listen 127.0.0.1\n"
      "Timeout 30\n"
      "PidFile \"RUNDIR/tp.pid\"\n"
      "LogFile \"RUNDIR/tp.log\"\n"
      "LogLevel Info\n"
      "MaxClients 20\n"
      "Allow 127.0.0.1\n"
      "BasicAuth USER PASSWORD\n"
      "DisableViaHeader Yes\n";
  conf = Replace(conf, "RUNDIR", peer->dir().path());
  conf = Replace(conf, "PORT", std::to_string(peer->port()));
  // The credentials go in after RUNDIR and PORT, so a password containing "PORT" is kept as given.
  // The "User nobody" line is untouched, as the case differs.
  conf = Replace(conf, "USER", user);
  conf = Replace(conf, "PASSWORD", password);
  WriteFile(peer->dir().File("tinyproxy.conf"), conf);
  peer->SetLogFiles("tp.log");
  // -d keeps tinyproxy in the foreground; as a daemon it would leave the pid that Process holds.
  peer->Launch({"tinyproxy", "-d", "-c", peer->dir().File("tinyproxy.conf")}, kReadyMs);
  return peer;
}

std::unique_ptr<ProxyPeer> StartNtlmProxy(const std::string& user, const std::string& password,
                                          const std::string& domain) {
  auto peer = std::make_unique<ProxyPeer>();
  peer->SetPort(FreeLoopbackPort());
  // impacket is installed for the system python only.
  const std::string python = "/usr/bin/python3";
  if (RunCommand(python + " -c 'import impacket.ntlm' 2>/dev/null") != 0) {
    peer->Fail("python3-impacket is not installed for " + python, true);
    return peer;
  }
  peer->SetLogFiles("ntlm.log");
  peer->Launch({python, SourceDir() + "/tests/support/ntlm_proxy.py", "--port", std::to_string(peer->port()), "--user",
                user, "--password", password, "--domain", domain, "--log", peer->dir().File("ntlm.log")},
               kReadyMs);
  return peer;
}

// ok_ is set only after the last step, so the destructor deletes just an account that was fully
// made here. An account that already has this name is deleted, so pass one that may be lost.
SystemUser::SystemUser(const std::string& name, const std::string& password) : name_(name) {
  if (!RunningAsRoot()) {
    why_ = "a system user can only be made as root";
    return;
  }
  if (!HaveProgram("useradd") || !HaveProgram("chpasswd")) {
    why_ = "useradd or chpasswd is missing";
    return;
  }
  // Clears a leftover account, on which useradd would fail. The result is ignored because normally
  // there is none.
  RunCommand("userdel " + Quote(name) + " >/dev/null 2>&1");
  if (RunCommand("useradd -M -N -s /usr/sbin/nologin " + Quote(name) + " >/dev/null 2>&1") != 0) {
    why_ = "useradd failed";
    return;
  }
  // The pipeline's status is that of chpasswd, its last command.
  if (RunCommand("echo " + Quote(name + ":" + password) + " | chpasswd") != 0) {
    why_ = "chpasswd failed";
    // ok_ is still false, so the destructor would not remove the half-made account.
    RunCommand("userdel " + Quote(name) + " >/dev/null 2>&1");
    return;
  }
  ok_ = true;
}

SystemUser::~SystemUser() {
  if (ok_) RunCommand("userdel " + Quote(name_) + " >/dev/null 2>&1");
}

}  // namespace testsupport
