#!/usr/bin/env python3
"""Where a message's time goes: runs one case of bench_network under perf
(task-clock, one sample per 100 us of CPU) and prints the CPU time per
message of each step of the send or the receive path, per thread.

  python3 bench/network/cost_table.py build/release/bench/network/bench_network down:1101

Cases: down:ID (the receive path), up:ID (the send path), pipe:ID; ids 1022
(64-byte record in clear), 1101 (64 bytes sealed), 1102 (1 KB sealed).
"""
import collections
import re
import subprocess
import sys
import tempfile

PERIOD_US = 100.0

# (role, step, pattern on the symbol); the first match wins. Kernel symbols
# ([k]) are the system calls of that thread.
STEPS = [
    ("game", "encode", r"CNetMsg::Pack|PackWithPlan|PackSide"),
    ("game", "encrypt", r"PaddedEncrypt|EncryptWords|EncryptStep|EncryptGroup|EncryptLanes|SealRunNow"),
    ("game", "decrypt", r"PaddedDecrypt|DecryptWords|DecryptStep|DecryptGroup|DecryptLanes|OpenRecvBatch|NextFromRecvBatch"),
    ("game", "decode", r"CNetMsg::Unpack|UnpackWithPlan|UnpackSide|UnpackMsg|DecodeRecvBody"),
    ("game", "wake", r"WakeRaise"),
    ("game", "split, ring (RecvMsg's own read)", r"ReadFromGame|SplitIncoming|HeadToHost|WriteBuf|CopyIn|LooksOften|ReadDone"),
    ("game", "system calls (its own reads and writes, lock waits)", r"WriteFromGame|WriteToSendBuf|MoveToSendBuf|AppendPackage|HeadToWire|\[k\]"),
    ("game", "queue", r"SendMsg|EncodeForSend|GetSendMsgBuf|FillHead|HeadCheckSum|CPtrQueue|AddSendMsgBuf|NoteGameLook"),
    ("game", "hand-over (ring to record, lock)", r"RecvMsg|ReadBuf|CopyOut|mutex|ClearRecvReady|Enter|Leave"),
    ("game", "the benchmark's own loop", r"."),
    ("worker", "encrypt (queued messages, several at once)", r"PaddedEncrypt|EncryptWords|EncryptStep|EncryptGroup|EncryptLanes|SealRunNow"),
    ("worker", "write", r"WriteToSvr|WriteToSendBuf|MoveToSendBuf|PendingSeal|AppendPackage|HeadToWire|TakeSendSide"),
    ("worker", "split", r"SplitIncoming|HeadToHost|ReadFromRecvBuf"),
    ("worker", "ring (copy in, lock)", r"WriteBuf|CopyIn|GetFreeSize|mutex|Enter|Leave|SetRecvReady"),
    ("worker", "wait, polling window", r"poll|WaitForWork|PollWindowOpen|NoteActivity|MonotonicUs|clock_gettime|Wait\b|AdaptPollWindow|TransferStep|ThreadFunc|Run\b"),
    ("worker", "read (system call)", r"ReadFromSvr|recv|\[k\]"),
    ("worker", "other", r"."),
]


def main():
    bench, case = sys.argv[1], sys.argv[2]
    with tempfile.NamedTemporaryFile(suffix=".data") as data:
        run = subprocess.run(["perf", "record", "-e", "task-clock", "-c", str(int(PERIOD_US * 1000)), "-o", data.name,
                              bench, "--profile=" + case], capture_output=True, text=True)
        m = re.search(r"([0-9.]+) M messages/s", run.stdout)
        if not m:
            sys.exit("no rate: " + run.stdout + run.stderr)
        messages = float(m.group(1)) * 1e6 * 5
        rep = subprocess.run(["perf", "report", "-i", data.name, "--stdio", "-n", "-g", "none", "--sort", "pid,sym"],
                             capture_output=True, text=True).stdout
    rows = []
    for line in rep.splitlines():
        f = re.match(r"\s*[0-9.]+%\s+(\d+)\s+(\d+):\S+\s+(\[.\])\s+(.*)", line)
        if f:
            rows.append((int(f.group(2)), int(f.group(1)), f.group(3) + " " + f.group(4).strip()))
    by_tid = collections.defaultdict(list)
    for tid, n, sym in rows:
        by_tid[tid].append((n, sym))
    main_tid = min(by_tid)  # the process's first thread is the game's
    costs = collections.OrderedDict()
    for tid, syms in by_tid.items():
        text = " ".join(s for _, s in syms)
        if tid == main_tid:
            role = "game"
        elif "CNetwork::" in text:
            role = "worker"
        else:
            continue  # the peer's thread
        for n, sym in syms:
            # The worker's system calls are its writes on the send path.
            if role == "worker" and case.startswith("up") and sym.startswith("[k]"):
                costs[(role, "write (system call)")] = costs.get((role, "write (system call)"), 0) + n
                continue
            for r, step, pat in STEPS:
                if r == role and re.search(pat, sym):
                    costs[(role, step)] = costs.get((role, step), 0) + n
                    break
    print("%s: %.3f M messages/s" % (case, messages / 5e6))
    for (role, step), n in sorted(costs.items(), key=lambda kv: (kv[0][0], -kv[1])):
        print("  %-7s %-42s %8.1f ns" % (role, step, n * PERIOD_US * 1000 / messages))


if __name__ == "__main__":
    main()
