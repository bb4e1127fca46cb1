"""clientnetwork.Bridge, the game's end and the other end, in two real
processes: records both ways, the body limits, a full bridge, prefixes that
keep pairs apart."""

import itertools
import json
import os
import select
import subprocess
import sys
import unittest

import clientnetwork as cn
from peers import GAME_XML

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridge_peer.py")
_numbers = itertools.count()


def unique_prefix():
    """A prefix of its own per pair, so that parallel runs never meet."""
    return f"cnpy{os.getpid()}_{next(_numbers)}_"


class Peer:
    """bridge_peer.py in a process of its own, holding one end."""

    def __init__(self, test, prefix, end, schema="-"):
        self.process = subprocess.Popen(
            [sys.executable, PEER, prefix, end, schema],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        test.addCleanup(self.stop)
        self.test = test
        test.assertEqual(self.answer(), {"ready": True})

    def answer(self, timeout=30):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self.process.kill()
            self.test.fail(f"the bridge peer did not answer: {self.process.stderr.read()}")
        return json.loads(line)

    def ask(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        return self.answer()

    def recv(self, count, timeout):
        return self.ask(op="recv", count=count, timeout=timeout)["got"]

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write('{"op": "quit"}\n')
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for f in (self.process.stdin, self.process.stdout, self.process.stderr):
            f.close()


def plain(fields):
    """Fields as the peer's JSON gives them (bytes as lists of numbers)."""
    return json.loads(json.dumps(fields, default=list))


class BridgeEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = cn.Schema(GAME_XML)

    def game_end(self, prefix, schema=None):
        b = cn.Bridge(schema, prefix=prefix)
        self.addCleanup(b.close)
        self.assertEqual(cn.bridge_prefix(), prefix)
        return b

    def test_records_both_ways_between_the_game_and_the_tool(self):
        prefix = unique_prefix()
        game = self.game_end(prefix, self.schema)
        tool = Peer(self, prefix, "tool", GAME_XML)
        to_tool = [
            ("chat", {"byChannel": 1, "dwFrom": 20071, "szText": "to the tool"}),
            ("move", {"dwActor": 7, "stFrom": {"fX": 1.5, "fY": -2.25, "fZ": 0.0},
                      "stTo": {"fX": 3.0, "fY": 4.0, "fZ": 5.0}, "nSpeed": -3, "llStartTime": 2**62 + 5}),
            ("logout", None),
        ]
        for name, fields in to_tool:
            with self.subTest(to="tool", name=name):
                game.send(name, fields)
                (got,) = tool.recv(1, 5)
                self.assertEqual(got["name"], name)
                self.assertEqual(got["id"], self.schema.message_id(name, 2))
                self.assertEqual(got["fields"], plain(fields) if fields is not None else {})
                # The host record crossed unchanged.
                self.assertEqual(bytes.fromhex(got["raw"]), self.schema.encode(name, fields, library=2))
        to_game = [
            ("inventory", {"dwOwner": 20071, "wCount": 1,
                           "astItems": [{"dwItemId": 501, "wStack": 5, "szLabel": "potion"}], "dGold": 12.5}),
            ("events", {"byCount": 1, "astEvents": [{"byKind": 9, "stEvent": {"stNote": {"szText": "a note"}}}],
                        "tWhen": 1700000000}),
            ("chat", {"byChannel": 2, "dwFrom": 0, "szText": "to the game"}),
        ]
        for name, fields in to_game:
            with self.subTest(to="game", name=name):
                self.assertEqual(tool.ask(op="send", name=name, fields=fields), {"ok": True})
                got = game.recv(5)
                self.assertIsNotNone(got)
                self.assertEqual((got.name, got.fields), (name, fields))
                self.assertEqual(got.raw, self.schema.encode(name, fields, library=1))
        # A game key from the other end installs its key at the game's end.
        self.assertFalse(game.has_game_key)
        key = bytes(range(16))
        key_message = {"dwSession": 9, "dwServerTime": 1700000000, "abyKey": list(key)}
        self.assertEqual(tool.ask(op="send", name="game_key", fields=key_message), {"ok": True})
        got = game.recv(5)
        self.assertEqual((got.id, bytes(got.fields["abyKey"])), (1028, key))
        self.assertTrue(game.has_game_key)
        self.assertIsNone(game.recv(0))

    def test_body_limits_and_a_full_bridge(self):
        prefix = unique_prefix()
        game = self.game_end(prefix)
        tool = Peer(self, prefix, "tool")
        biggest = bytes(i % 251 for i in range(16384))
        game.send(1000, biggest)
        with self.assertRaises(cn.NetworkError) as caught:
            game.send(1000, biggest + b"x")
        self.assertIn("over 16384 bytes", str(caught.exception))
        # The other end takes nothing meanwhile: 64 packages wait, the 65th is refused.
        for k in range(63):
            game.send(2000 + k, k.to_bytes(2, "little"))
        with self.assertRaises(cn.NetworkError) as caught:
            game.send(3000, b"no room")
        self.assertIn("all 64 slots", str(caught.exception))
        got = tool.recv(100, 0.5)
        self.assertEqual([g["id"] for g in got], [1000] + list(range(2000, 2063)))
        self.assertEqual(bytes.fromhex(got[0]["raw"]), biggest)
        self.assertEqual([bytes.fromhex(g["raw"]) for g in got[1:]], [k.to_bytes(2, "little") for k in range(63)])
        self.assertIsNone(got[0]["fields"])
        game.send(3000, b"room again")
        self.assertEqual(tool.recv(1, 5)[0]["raw"], b"room again".hex())
        # The other direction carries bodies up to 49,152 bytes.
        big = bytes(i % 253 for i in range(49152))
        self.assertEqual(tool.ask(op="send", name=1001, raw=big.hex()), {"ok": True})
        refused = tool.ask(op="send", name=1001, raw=(big + b"x").hex())
        self.assertIn("over 49152 bytes", refused["error"])
        got = game.recv(5)
        self.assertEqual((got.id, got.name, got.raw, got.fields), (1001, "1001", big, None))
        self.assertIsNone(game.recv(0.2))

    def test_prefixes_keep_pairs_apart(self):
        mine, other = unique_prefix(), unique_prefix()
        game = self.game_end(mine)
        stranger = Peer(self, other, "tool")
        game.send(1000, b"for my tool only")
        self.assertEqual(stranger.recv(1, 0.5), [])
        tool = Peer(self, mine, "tool")
        self.assertEqual([g["raw"] for g in tool.recv(2, 0.5)], [b"for my tool only".hex()])
        # And the stranger's game's end reaches the stranger only.
        theirs = self.game_end(other)
        theirs.send(1001, b"for the stranger")
        self.assertEqual([g["raw"] for g in stranger.recv(2, 0.5)], [b"for the stranger".hex()])
        self.assertEqual(tool.recv(1, 0.3), [])

    def test_bad_input_and_a_closed_end_raise(self):
        prefix = unique_prefix()
        raw_end = self.game_end(prefix)
        cases = [
            ("a name without a schema", lambda: raw_end.send("chat", b"x"), TypeError, "by id"),
            ("fields without a schema", lambda: raw_end.send(1000, {"a": 1}), TypeError, "sends bytes"),
            ("an id out of range", lambda: raw_end.send(40000, b"x"), ValueError, "40000"),
            ("a prefix too long", lambda: cn.set_bridge_prefix("p" * 64), ValueError, "at most 63"),
        ]
        for what, call, error, says in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(says, str(caught.exception))
        raw_end.close()
        with self.assertRaises(cn.NetworkError) as caught:
            raw_end.send(1000, b"x")
        self.assertIn("is closed", str(caught.exception))
        with self.assertRaises(cn.NetworkError):
            raw_end.recv(0)


if __name__ == "__main__":
    unittest.main()
