"""The real peers of the Python tests: cn-refserver as a process on loopback,
started on free ports and stopped by its PID, and the description compiled
from the sample schema by cn-protoc."""

import os
import re
import socket
import subprocess
import tempfile
import time

REFSERVER = os.environ.get("CN_REFSERVER", "cn-refserver")
PROTOC = os.environ.get("CN_PROTOC", "cn-protoc")
SOURCE_DIR = os.environ.get("CN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
GAME_XML = os.path.join(SOURCE_DIR, "examples", "game.xml")
LOCUSTFILE = os.path.join(SOURCE_DIR, "examples", "locustfile.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def compile_schema(folder):
    """The sample schema compiled into folder/game.bin; its path."""
    out = os.path.join(folder, "game.bin")
    subprocess.run([PROTOC, "compile", GAME_XML, "-o", out], check=True, capture_output=True)
    return out


class RefServer:
    """cn-refserver with the given options on free ports; its output in a
    temporary folder. Secrets go through files, never the command line."""

    def __init__(self, *options, accounts=None, range_=None, password="range pass", proto=True):
        self.dir = tempfile.TemporaryDirectory(prefix="cn-py-")
        d = self.dir.name
        argv = [REFSERVER, "--port", "0"]
        if proto:
            argv += ["--proto", compile_schema(d)]
        if accounts is not None or range_ is not None:
            argv += ["--account-port", "0"]
        if accounts is not None:
            path = os.path.join(d, "server-accounts.txt")
            with open(path, "w") as f:
                f.writelines(f"{n} {p}\n" for n, p in accounts)
            argv += ["--accounts", path]
        if range_ is not None:
            path = os.path.join(d, "range-password")
            with open(path, "w") as f:
                f.write(password + "\n")
            argv += ["--account-range", f"{range_[0]}-{range_[1]}", "--password-file", path]
        argv += list(options)
        self.log_path = os.path.join(d, "server.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(argv, stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.port = self._wait_for(r"^listening on (\d+)$")
        self.account_port = self._wait_for(r"^account service listening on (\d+)$") if "--account-port" in argv else None

    def _wait_for(self, pattern):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            m = re.search(pattern, self.log(), re.M)
            if m:
                return int(m.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError(f"cn-refserver did not start: {self.log()}")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
