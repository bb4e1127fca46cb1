#!/usr/bin/python3
"""The bots' goals, measured on loopback against a cn-refserver this script
starts (and stops by its PID). Not a test: it prints figures, never fails on
them. Run from a build tree:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bots_bench.py \
        --build build/release [--bots 1000] [--seconds 60] [--speed-bots 50] [--speed-seconds 10]

1. rate: one Locust worker process (a headless run of Locust) with --bots
   users, each one exchange (a chat request and its echo) a second, for
   --seconds after the ramp-up: p50/p99/max of the exchanges from Locust's
   statistics, failures, the process's CPU per bot and its RSS per bot (RSS
   after the traffic, less the RSS of the same process before any bot).
2. paced: the same 1,000 bots at one exchange a second in a plain gevent
   process (no Locust), the module's bots beside plain-Python-sockets bots:
   the latency percentiles side by side, so that the machine's own share
   of a figure shows.
3. speed: requests a second of one process at full speed, --speed-bots bots
   under gevent, the module's bots beside bots written in plain Python
   sockets that speak the same framing, cipher and body encoding by hand.
   Both run in the same kind of process, one after the other, against the
   same server, and the ratio is printed.
"""

import argparse
import csv
import os
import re
import struct
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
GAME_XML = os.path.join(SOURCE, "examples", "game.xml")


def start_server(build, folder, *options):
    desc = os.path.join(folder, "game.bin")
    subprocess.run([os.path.join(build, "tools/protoc/cn-protoc"), "compile", GAME_XML, "-o", desc], check=True,
                   capture_output=True)
    log_path = os.path.join(folder, "server.log")
    log = open(log_path, "wb")
    p = subprocess.Popen([os.path.join(build, "tools/refserver/cn-refserver"), "--proto", desc, "--port", "0", *options],
                         stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        m = re.search(r"^listening on (\d+)$", open(log_path).read(), re.M)
        if m:
            return p, int(m.group(1))
        time.sleep(0.01)
    p.kill()
    raise SystemExit("cn-refserver did not start: " + open(log_path).read())


def stop(p):
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def proc_cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


RATE_LOCUSTFILE = '''
from locust import constant_pacing, task, events
from clientnetwork.locust import GameUser

import gc, os, random
import gevent

@events.test_start.add_listener
def _ready(environment, **kw):
    print("BENCH-START", flush=True)

if os.environ.get("BENCH_GC_FREEZE"):
    @events.spawning_complete.add_listener
    def _freeze(user_count, **kw):
        gc.freeze()

if os.environ.get("BENCH_PLAIN"):
    import socket, time
    from locust import User
    from plainbot import *
    TEXT = "one exchange a second"
    class Bot(User):
        wait_time = constant_pacing(1.0)
        def on_start(self):
            host, port = self.host.rsplit(":", 1)
            self.s = socket.create_connection((host, int(port)))
            self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.buf = bytearray()
            msg_id, body = read_package(self.s, self.buf)
            self.key = decrypt(body, b"\\0" * 16)[8:24]
            gevent.sleep(random.random())  # a phase of its own (see below)
        @task
        def chat(self):
            t0 = time.perf_counter()
            self.s.sendall(frame(1000, encrypt(chat_body(1, 7, TEXT), self.key)))
            msg_id, body = read_package(self.s, self.buf)
            assert parse_chat(decrypt(body, self.key))["szText"] == TEXT
            self.environment.events.request.fire(request_type="request", name="chat", response_time=(time.perf_counter() - t0) * 1000, response_length=len(body), exception=None, context={})
else:
    class Bot(GameUser):
        wait_time = constant_pacing(1.0)
        def on_start(self):
            self.client.connect()
            # Locust starts users in batches (all the users of one second of
            # the ramp-up at once); players are not in step, so each bot
            # takes a phase of its own within its second.
            gevent.sleep(random.random())
        @task
        def chat(self):
            self.client.request("chat", {"byChannel": 1, "dwFrom": 7, "szText": "one exchange a second"}, expect="chat")
'''


def rate(args, folder, plain=False):
    server, port = start_server(args.build, folder)
    write_children(folder)
    try:
        lf = os.path.join(folder, "rate_locustfile.py")
        with open(lf, "w") as f:
            f.write(RATE_LOCUSTFILE)
        ramp = max(5, args.bots // 100)
        total = ramp + args.seconds
        prefix = os.path.join(folder, "rate")
        env = dict(os.environ)
        env["PYTHONPATH"] = folder + os.pathsep + env.get("PYTHONPATH", "")
        if plain:
            env["BENCH_PLAIN"] = "1"
        argv = [sys.executable, "-m", "locust", "-f", lf, "--headless", "-u", str(args.bots), "-r",
                str(args.bots / ramp), "-t", f"{total}s", "--host", f"127.0.0.1:{port}", "--schema", GAME_XML,
                "--csv", prefix, "--only-summary", "--loglevel", "WARNING", "--reset-stats"]
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        # The process's RSS before any bot: once Locust has loaded.
        line = p.stdout.readline()
        while line and "BENCH-START" not in line:
            line = p.stdout.readline()
        rss0 = proc_rss_kib(p.pid)
        time.sleep(ramp)
        cpu0, t0 = proc_cpu_seconds(p.pid), time.monotonic()
        time.sleep(args.seconds - 2)
        cpu1, t1 = proc_cpu_seconds(p.pid), time.monotonic()
        rss1 = proc_rss_kib(p.pid)
        out = p.communicate(timeout=120)[0]
        rows = {(r["Type"], r["Name"]): r for r in csv.DictReader(open(prefix + "_stats.csv"))}
        chat = rows[("request", "chat")]
        fails = sum(int(r["Failure Count"]) for k, r in rows.items() if k[0] != "")
        cpu = (cpu1 - cpu0) / (t1 - t0)
        kind = "plain-Python-sockets bots" if plain else "the module's bots"
        print(f"rate: {args.bots} {kind}, 1 exchange/s each, {args.seconds} s after a {ramp} s ramp-up, one Locust process")
        print(f"  exchanges {chat['Request Count']}, failures {fails} (all steps)")
        print(f"  chat response time ms: p50 {chat['50%']}  p99 {chat['99%']}  p99.9 {chat['99.9%']}  max "
              f"{float(chat['Max Response Time']):.1f}")
        print(f"  CPU of the process {100 * cpu:.1f}% of one core: {100 * cpu / args.bots:.3f}% a bot")
        print(f"  RSS {rss0 / 1024:.1f} MiB before the bots, {rss1 / 1024:.1f} MiB after "
              f"{args.seconds} s of traffic: {(rss1 - rss0) / args.bots:.0f} KiB a bot")
        if p.returncode not in (0, 1):
            print(out[-3000:])
    finally:
        stop(server)


PLAIN_BOT = r'''
import os, struct
# ---- the plain-Python bot: framing, cipher and the chat body by hand ----
M = 0xFFFFFFFF
DELTA = 0x9E3779B9
def words(key):
    return struct.unpack(">4I", key)
def enc_words(y, z, k):
    k0, k1, k2, k3 = k; s = 0
    for _ in range(16):
        s = (s + DELTA) & M
        y = (y + ((((z << 4) & M) + k0) ^ ((z + s) & M) ^ ((z >> 5) + k1))) & M
        z = (z + ((((y << 4) & M) + k2) ^ ((y + s) & M) ^ ((y >> 5) + k3))) & M
    return y, z
def dec_words(y, z, k):
    k0, k1, k2, k3 = k; s = (DELTA * 16) & M
    for _ in range(16):
        z = (z - ((((y << 4) & M) + k2) ^ ((y + s) & M) ^ ((y >> 5) + k3))) & M
        y = (y - ((((z << 4) & M) + k0) ^ ((z + s) & M) ^ ((z >> 5) + k1))) & M
        s = (s - DELTA) & M
    return y, z
def encrypt(data, key):
    k = words(key); p = (8 - ((len(data) + 10) % 8)) % 8
    head = bytearray(os.urandom(3 + p)); head[0] = (head[0] & 0xF8) | p
    frame = bytes(head) + data + b"\0" * 7
    out = bytearray(); cy = cz = xy = xz = 0
    for i in range(0, len(frame), 8):
        py, pz = struct.unpack_from(">II", frame, i)
        my, mz = py ^ cy, pz ^ cz
        ey, ez = enc_words(my, mz, k)
        cy, cz = ey ^ xy, ez ^ xz; xy, xz = my, mz
        out += struct.pack(">II", cy, cz)
    return bytes(out)
def decrypt(data, key):
    k = words(key); out = bytearray(); cy = cz = xy = xz = 0
    for i in range(0, len(data), 8):
        ccy, ccz = struct.unpack_from(">II", data, i)
        my, mz = dec_words(ccy ^ xy, ccz ^ xz, k)
        out += struct.pack(">II", my ^ cy, mz ^ cz)
        cy, cz, xy, xz = ccy, ccz, my, mz
    p = out[0] & 7
    return bytes(out[3 + p:len(out) - 7])
def frame(msg_id, body):
    n = len(body); s = (16 ^ n ^ (msg_id & 0xFFFF)) & 0xFFFF
    return struct.pack(">HHh8xH", 16, n, msg_id, s) + body
def read_package(sock, buf):
    while len(buf) < 16:
        chunk = sock.recv(65536)
        if not chunk: raise ConnectionError("closed")
        buf += chunk
    n = struct.unpack_from(">H", buf, 2)[0]; msg_id = struct.unpack_from(">h", buf, 4)[0]
    while len(buf) < 16 + n:
        chunk = sock.recv(65536)
        if not chunk: raise ConnectionError("closed")
        buf += chunk
    body = bytes(buf[16:16 + n]); del buf[:16 + n]
    return msg_id, body
def chat_body(channel, sender, text):
    t = text.encode() + b"\0"
    return struct.pack(">BII", channel, sender, len(t)) + t
def parse_chat(body):
    channel, sender, n = struct.unpack_from(">BII", body)
    return {"byChannel": channel, "dwFrom": sender, "szText": body[9:9 + n - 1].decode()}

'''

SPEED_CHILD = r'''
from gevent import monkey; monkey.patch_all()
import gevent, os, socket, struct, sys, time
kind, port, bots, seconds, xml = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
pace = float(sys.argv[6])  # exchanges a second per bot, 0: as fast as it can
TEXT = "full speed exchange"
counts = []
latencies = []
import random

def paced(end, exchange):
    # One exchange every 1/pace s, each bot at a phase of its own.
    n = 0
    next_at = time.monotonic() + random.random() / pace
    while True:
        gevent.sleep(max(0.0, next_at - time.monotonic()))
        if time.monotonic() >= end:
            break
        t0 = time.perf_counter()
        exchange()
        latencies.append(time.perf_counter() - t0)
        n += 1
        next_at += 1.0 / pace
    return n

def exchanges(end, exchange):
    # Paced, or one exchange after the other until the end.
    if pace:
        return paced(end, exchange)
    n = 0
    while time.monotonic() < end:
        exchange()
        n += 1
    return n

from plainbot import *

def plain_bot(end):
    s = socket.create_connection(("127.0.0.1", port)); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = bytearray()
    msg_id, body = read_package(s, buf)
    assert msg_id == 1028
    key = decrypt(body, b"\0" * 16)[8:24]
    def exchange():
        s.sendall(frame(1000, encrypt(chat_body(1, 7, TEXT), key)))
        msg_id, body = read_package(s, buf)
        fields = parse_chat(decrypt(body, key))
        assert msg_id == 1000 and fields["szText"] == TEXT, fields
    n = exchanges(end, exchange)
    s.close(); counts.append(n)

def module_bot(end, schema):
    import clientnetwork as cn
    c = cn.Connection("127.0.0.1", port, schema); c.wait_connected(10); c.wait_game_key(10)
    fields = {"byChannel": 1, "dwFrom": 7, "szText": TEXT}
    def exchange():
        reply = c.request("chat", fields, "chat")
        assert reply.fields["szText"] == TEXT
    n = exchanges(end, exchange)
    c.close(); counts.append(n)

schema = None
if kind == "module":
    import clientnetwork as cn
    schema = cn.Schema(xml)
start = time.monotonic() + (1.0 if not pace else 2.0 + bots / 500)  # every bot connected first
end = start + seconds
def run():
    if kind == "module": module_bot(end, schema)
    else: plain_bot(end)
cpu0 = os.times()
gevent.joinall([gevent.spawn(run) for _ in range(bots)])
cpu1 = os.times()
used = (cpu1.user + cpu1.system) - (cpu0.user + cpu0.system)
print("RESULT", sum(counts), seconds, round(used, 2))
if latencies:
    latencies.sort()
    q = lambda f: latencies[min(len(latencies) - 1, int(f * len(latencies)))] * 1000
    print("LATENCY", len(latencies), round(q(0.5), 3), round(q(0.99), 3), round(q(0.999), 3), round(latencies[-1] * 1000, 3))
'''


def write_children(folder):
    with open(os.path.join(folder, "plainbot.py"), "w") as f:
        f.write(PLAIN_BOT)
    child = os.path.join(folder, "speed_child.py")
    with open(child, "w") as f:
        f.write(SPEED_CHILD)
    return child


def speed(args, folder):
    server, port = start_server(args.build, folder)
    try:
        child = write_children(folder)
        got = {}
        for kind in ("plain", "module"):
            r = subprocess.run([sys.executable, child, kind, str(port), str(args.speed_bots), str(args.speed_seconds),
                                GAME_XML, "0"], capture_output=True, text=True, timeout=300)
            m = re.search(r"RESULT (\d+) (\S+) (\S+)", r.stdout)
            if not m:
                raise SystemExit(f"speed {kind} failed: {r.stdout[-2000:]}{r.stderr[-2000:]}")
            got[kind] = (int(m.group(1)) / float(m.group(2)), float(m.group(3)))
        print(f"speed: {args.speed_bots} bots in one process under gevent, {args.speed_seconds} s each, chat echoes")
        for kind in ("plain", "module"):
            rate_, cpu = got[kind]
            print(f"  {kind:6s} {rate_:9.0f} requests/s  (process CPU {cpu:.1f} s)")
        print(f"  the module's bots: {got['module'][0] / got['plain'][0]:.2f}x the plain-Python-sockets bots")
    finally:
        stop(server)


def paced_side_by_side(args, folder):
    server, port = start_server(args.build, folder)
    try:
        child = write_children(folder)
        print(f"paced: {args.bots} bots in one gevent process, 1 exchange/s each, {args.seconds} s, no Locust, "
              "the same harness for both")
        for kind in ("plain", "module"):
            r = subprocess.run([sys.executable, child, kind, str(port), str(args.bots), str(args.seconds), GAME_XML,
                                "1"], capture_output=True, text=True, timeout=600)
            m = re.search(r"LATENCY (\d+) (\S+) (\S+) (\S+) (\S+)", r.stdout)
            c = re.search(r"RESULT (\d+) (\S+) (\S+)", r.stdout)
            if not m or not c:
                raise SystemExit(f"paced {kind} failed: {r.stdout[-2000:]}{r.stderr[-2000:]}")
            print(f"  {kind:6s} {m.group(1)} exchanges: p50 {m.group(2)} ms  p99 {m.group(3)} ms  p99.9 {m.group(4)} ms  "
                  f"max {m.group(5)} ms  (process CPU {c.group(3)} s)")
    finally:
        stop(server)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    ap.add_argument("--bots", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--speed-bots", type=int, default=50)
    ap.add_argument("--speed-seconds", type=float, default=10.0)
    ap.add_argument("--only", choices=["rate", "speed", "paced"])
    args = ap.parse_args()
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
    import resource

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < args.bots + 256 and hard > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    with tempfile.TemporaryDirectory(prefix="cn-bots-bench-") as folder:
        if args.only in (None, "speed"):
            speed(args, folder)
        if args.only in (None, "paced"):
            paced_side_by_side(args, folder)
        if args.only in (None, "rate"):
            rate(args, folder)
            rate(args, folder, plain=True)
    print(f"machine: load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
