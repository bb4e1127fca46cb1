"""The other process of the bridge tests: opens one end of the bridge with a
given prefix and does what its standard input asks, one JSON command a line,
answering one JSON line each on its standard output:

    {"op": "recv", "count": N, "timeout": T}   up to N packages, T s for each
    {"op": "send", "name": ID_OR_NAME, "fields": {...}}  or  "raw": HEX
    {"op": "quit"}

Usage: bridge_peer.py PREFIX tool|game SCHEMA|-"""

import json
import sys

import clientnetwork as cn


def plain(value):
    """Fields as JSON: bytes as lists of numbers."""
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    raise TypeError(type(value).__name__)


def main():
    prefix, end, schema = sys.argv[1:4]
    out = sys.stdout
    try:
        bridge = cn.Bridge(None if schema == "-" else schema, tool_end=(end == "tool"), prefix=prefix)
    except cn.NetworkError as e:
        print(json.dumps({"error": str(e)}), file=out, flush=True)
        return 1
    print(json.dumps({"ready": True}), file=out, flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        if op == "quit":
            break
        try:
            if op == "recv":
                got = []
                for _ in range(command["count"]):
                    m = bridge.recv(command["timeout"])
                    if m is None:
                        break
                    got.append({"id": m.id, "name": m.name, "fields": m.fields, "raw": m.raw.hex()})
                answer = {"got": got}
            elif op == "send":
                fields = bytes.fromhex(command["raw"]) if "raw" in command else command.get("fields")
                bridge.send(command["name"], fields)
                answer = {"ok": True}
            else:
                answer = {"error": f"unknown op {op}"}
        except (cn.NetworkError, ValueError, TypeError, KeyError) as e:
            answer = {"error": str(e), "type": type(e).__name__}
        print(json.dumps(answer, default=plain), file=out, flush=True)
    bridge.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
