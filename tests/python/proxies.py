"""The real proxies of the Python tests, started on free loopback ports:
microsocks (SOCKS5 with a password), squid and tinyproxy (HTTP CONNECT with
Basic). Each runs in its own process group with its config, logs and pid
file in its own temporary folder, and is stopped by its PID."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from peers import free_port


class ProxyAbsent(Exception):
    """The proxy's program is not installed (scripts/setup.sh installs it)."""


class ProxyPeer:
    """One proxy process on 127.0.0.1:port; .log() shows what it wrote."""

    def __init__(self, log_files):
        self.dir = tempfile.TemporaryDirectory(prefix="cn-py-proxy-")
        # Proxies that drop privileges (squid to proxy, tinyproxy to nobody)
        # write their logs and pid files here.
        os.chmod(self.dir.name, 0o777)
        self.port = free_port()
        self.log_files = ["stdout.log"] + list(log_files)
        self.process = None

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, text, mode=0o644):
        with open(self.path(name), "w") as f:
            f.write(text)
        os.chmod(self.path(name), mode)
        return self.path(name)

    def launch(self, argv, ready_s=5.0):
        if shutil.which(argv[0]) is None:
            self.dir.cleanup()
            raise ProxyAbsent(f"{argv[0]} is not installed (scripts/setup.sh installs it)")
        out = open(self.path("stdout.log"), "wb")
        self.process = subprocess.Popen(
            argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True
        )
        out.close()
        deadline = time.monotonic() + ready_s
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.02)
        text = self.log()
        self.stop()
        raise RuntimeError(f"{argv[0]} did not listen on port {self.port}:\n{text}")

    def log(self):
        parts = []
        for name in self.log_files:
            try:
                with open(self.path(name), "rb") as f:
                    parts.append(f"--- {name}\n" + f.read().decode("utf-8", "replace"))
            except OSError:
                pass
        return "".join(parts)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            # The whole group: dante and squid run children of their own.
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(1.0)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            except ProcessLookupError:
                pass
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def microsocks(user, password):
    peer = ProxyPeer([])
    return peer.launch(["microsocks", "-i", "127.0.0.1", "-p", str(peer.port), "-u", user, "-P", password])


def squid_basic(user, password):
    """squid allowing CONNECT to loopback only, for a Basic user."""
    if shutil.which("squid") is None:
        raise ProxyAbsent("squid is not installed (scripts/setup.sh installs it)")
    peer = ProxyPeer(["cache.log", "access.log"])
    run = peer.dir.name
    # squid drops to user proxy: its folder must belong to it.
    proxy_user = pwd.getpwnam("proxy")
    os.chown(run, proxy_user.pw_uid, proxy_user.pw_gid)
    hashed = subprocess.run(
        ["openssl", "passwd", "-apr1", "-stdin"], input=password, capture_output=True, text=True, check=True
    ).stdout.strip()
    peer.write("htpasswd", f"{user}:{hashed}\n")
    conf = f"""http_port 127.0.0.1:{peer.port}
pid_filename {run}/squid.pid
cache_log {run}/cache.log
access_log stdio:{run}/access.log
cache_store_log none
cache deny all
cache_mem 0 MB
coredump_dir {run}
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
dns_nameservers 127.0.0.1
acl CONNECT method CONNECT
acl to_lo dst 127.0.0.0/8
auth_param basic program /usr/lib/squid/basic_ncsa_auth {run}/htpasswd
auth_param basic children 2 startup=1
auth_param basic realm proxycheck
acl authed proxy_auth REQUIRED
http_access deny !to_lo
http_access deny !CONNECT
http_access allow authed
http_access deny all
"""
    peer.write("squid.conf", conf)
    # A service name of its own keeps its shared segments apart from other squids.
    name = f"cnpy{os.getpid()}p{peer.port}"
    return peer.launch(["squid", "-N", "-n", name, "-f", peer.path("squid.conf")], ready_s=15.0)


def tinyproxy_basic(user, password):
    peer = ProxyPeer(["tp.log"])
    run = peer.dir.name
    conf = f"""User nobody
Group nogroup
Port {peer.port}
Listen 127.0.0.1
Timeout 30
PidFile "{run}/tp.pid"
LogFile "{run}/tp.log"
LogLevel Info
MaxClients 20
Allow 127.0.0.1
BasicAuth {user} {password}
DisableViaHeader Yes
"""
    peer.write("tinyproxy.conf", conf)
    return peer.launch(["tinyproxy", "-d", "-c", peer.path("tinyproxy.conf")])
