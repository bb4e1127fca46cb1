"""clientnetwork against the real cn-refserver over real sockets: records
both ways, bad input, logins, failures and their texts, the log, threads."""

import logging
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import clientnetwork as cn
import proxies
from peers import GAME_XML, RefServer, compile_schema, free_port

KEY = "00112233445566778899aabbccddeeff"

INVENTORY = {
    "dwOwner": 20071,
    "wCount": 2,
    "astItems": [
        {"dwItemId": 501, "wStack": 5, "szLabel": "potion"},
        {"dwItemId": 502, "wStack": 1, "szLabel": "sword"},
    ],
    "dGold": 12.5,
}
EVENTS = {
    "byCount": 3,
    "astEvents": [
        {"byKind": 1, "stEvent": {"stDamage": {"dwTarget": 7, "iAmount": -40}}},
        {"byKind": 2, "stEvent": {"stHeal": {"dwTarget": 8, "wAmount": 65535}}},
        {"byKind": 9, "stEvent": {"stNote": {"szText": "a note"}}},
    ],
    "tWhen": 1700000000,
}


def move(start_time):
    return {
        "dwActor": 4000000000,
        "stFrom": {"fX": 1.5, "fY": -2.25, "fZ": 0.0},
        "stTo": {"fX": 3.0, "fY": 4.0, "fZ": 5.0},
        "nSpeed": -3,
        "llStartTime": start_time,
    }


class Records(unittest.TestCase):
    """Dicts to host records and back, by the same conventions as cn-protoc
    encode/decode, checked against what the server decoded and sent."""

    @classmethod
    def setUpClass(cls):
        import json

        script = "".join(
            [
                "on 1005 reply 1002 " + json.dumps(INVENTORY) + "\n",
                "on 1006 reply 1003 " + json.dumps(EVENTS) + "\n",
                "on any echo\n",
            ]
        )
        cls.folder = tempfile.TemporaryDirectory(prefix="cn-py-script-")
        path = os.path.join(cls.folder.name, "script.txt")
        with open(path, "w") as f:
            f.write(script)
        cls.server = RefServer("--key", KEY, "--trace", "--script", path)
        cls.schema = cn.Schema(GAME_XML)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def connect(self):
        c = cn.Connection("127.0.0.1", self.server.port, self.schema)
        self.addCleanup(c.close)
        c.wait_connected(10)
        c.wait_game_key(10)
        key = c.recv(1)
        self.assertEqual((key.id, key.name), (1028, "game_key"))
        self.assertEqual(bytes(key.fields["abyKey"]).hex(), KEY)
        return c

    def test_messages_of_both_libraries_by_id_and_name(self):
        for schema in (self.schema, cn.Schema(compile_schema(tempfile.mkdtemp()))):
            m = schema.messages
            for id_, name in [(1, "ping"), (1000, "chat"), (1002, "inventory"), (1005, "login"), (1028, "game_key")]:
                self.assertEqual(m[id_], name)

    def test_sent_fields_are_the_record_the_server_decoded_and_echoes_come_back_equal(self):
        c = self.connect()
        cases = [
            ("chat", {"byChannel": 1, "dwFrom": 20071, "szText": "hello, harbour town!"}),
            ("chat", {"byChannel": 255, "dwFrom": 0, "szText": ""}),
            ("move", move(2**62 + 5)),
            ("move", move(-(2**40))),
        ]
        for name, fields in cases:
            with self.subTest(name=name, fields=fields):
                c.send(name, fields)
                back = c.recv(5)
                self.assertEqual(back.name, name)
                self.assertEqual(back.fields, fields)
                host = self.schema.encode(name, fields)
                self.assertEqual(self.schema.decode(name, back.raw), fields)
                self.assertEqual(self.schema.decode(name, host), fields)
                # The server's codec decoded exactly the record encode gives.
                want = f"recv {back.id} {host.hex()}"
                deadline = time.monotonic() + 5
                while want not in self.server.log() and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertIn(want, self.server.log())

    def test_counted_arrays_unions_and_versions_as_the_script_wrote_them(self):
        c = self.connect()
        for send, expect, fields in [
            (("login", {"dwAccount": 20071, "szName": "Aria", "wClientVersion": 3}), "inventory", INVENTORY),
            (("logout", None), "events", EVENTS),
        ]:
            with self.subTest(expect=expect):
                reply = c.request(*send, expect=expect, timeout=5)
                self.assertEqual(reply.fields, fields)
                # The decoded fields encode again into a record of the same fields.
                again = self.schema.encode(expect, reply.fields, library=1)
                self.assertEqual(self.schema.decode(expect, again, library=1), fields)

    def test_bad_input_raises_naming_the_field(self):
        c = self.connect()
        chat = {"byChannel": 1, "dwFrom": 7, "szText": "x"}
        cases = [
            ("unknown message", "shout", chat, KeyError, "shout"),
            ("unknown id", 4321, chat, KeyError, "4321"),
            ("missing field", "chat", {"byChannel": 1, "szText": "x"}, ValueError, "'dwFrom' of SChat is missing"),
            ("unknown field", "chat", dict(chat, byColour=2), ValueError, "'byColour' is not a field of SChat"),
            ("out of range", "chat", dict(chat, byChannel=256), ValueError, "'byChannel': 256 is out of range (0 to 255)"),
            ("negative unsigned", "chat", dict(chat, dwFrom=-1), ValueError, "'dwFrom': -1 is out of range"),
            ("string too long", "chat", dict(chat, szText="x" * 128), ValueError, "'szText' does not fit its array of 128"),
            ("wrong type", "chat", dict(chat, dwFrom="seven"), TypeError, "'dwFrom' needs a number"),
            ("a bool", "chat", dict(chat, byChannel=True), TypeError, "chat.byChannel: a bool"),
            ("not a value", "chat", dict(chat, szText=object()), TypeError, "chat.szText: object"),
            ("nested missing", "move", {**move(1), "stTo": {"fX": 1.0, "fY": 2.0}}, ValueError, "'fZ' of SPos is missing"),
            ("too many items", "inventory", {**INVENTORY, "astItems": [INVENTORY["astItems"][0]] * 33}, ValueError,
             "'astItems' holds at most 32"),
            ("two union cases", "events",
             {**EVENTS, "astEvents": [{"byKind": 1, "stEvent": {"stDamage": {"dwTarget": 1, "iAmount": 1},
                                                                  "stHeal": {"dwTarget": 1, "wAmount": 1}}}]},
             ValueError, "union UEvent takes exactly one of its cases"),
            ("fields of a message without a body", "logout", chat, ValueError, "logout (1006) has no body"),
            ("fields not a dict", "chat", [1, 2], TypeError, "a dict"),
        ]
        for what, name, fields, error, says in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    if name in ("inventory", "events"):
                        self.schema.encode(name, fields, library=1)
                    else:
                        c.send(name, fields)
                self.assertIn(says, str(caught.exception))
        # Nothing bad reached the server, and the connection still works.
        c.send("chat", chat)
        self.assertEqual(c.recv(5).fields, chat)

    def test_raw_host_records_and_decode_of_a_short_record(self):
        c = self.connect()
        host = self.schema.encode("chat", {"byChannel": 2, "dwFrom": 3, "szText": "raw"})
        c.send(1000, host)
        self.assertEqual(c.recv(5).fields, {"byChannel": 2, "dwFrom": 3, "szText": "raw"})
        with self.assertRaises(ValueError) as caught:
            self.schema.decode("chat", host + b"\0" * 200)
        self.assertIn("more than the record's", str(caught.exception))

    def test_a_file_that_is_no_schema(self):
        folder = tempfile.mkdtemp()
        cases = [
            ("missing", os.path.join(folder, "none.xml"), None, OSError, "none.xml"),
            ("bad xml", "bad.xml", "<protocol><struct name='S'><field name='a' type='uint3'/></struct></protocol>",
             ValueError, "unknown type 'uint3'"),
            ("not a description", "junk.bin", "\x01\x02junk", ValueError, "not a usable description"),
        ]
        for what, name, text, error, says in cases:
            with self.subTest(what):
                path = os.path.join(folder, name)
                if text is not None:
                    with open(path, "w") as f:
                        f.write(text)
                with self.assertRaises(error) as caught:
                    cn.Schema(path)
                self.assertIn(says, str(caught.exception))


class Failures(unittest.TestCase):
    """What fails raises with the module's text and codes."""

    def test_nothing_listening_names_the_connect_and_the_socket_error(self):
        schema = cn.Schema(GAME_XML)
        port = free_port()
        records = []
        handler = logging.Handler()
        handler.emit = records.append
        log = logging.getLogger("clientnetwork")
        log.addHandler(handler)
        self.addCleanup(log.removeHandler, handler)
        with cn.Connection("127.0.0.1", port, schema) as c:
            with self.assertRaises(cn.NetworkError) as caught:
                c.wait_connected(10)
            e = caught.exception
            self.assertIsInstance(e, ConnectionError)
            self.assertEqual(e.code, 4)
            self.assertEqual(e.net_error, 111)
            self.assertIn("NETWORK_ERR_CONNECT_FAILED", str(e))
            self.assertIn("Connection refused", str(e))
            with self.assertRaises(cn.NetworkError):
                c.recv(0)
            self.assertEqual(c.state, cn.State.FAILED)
        # The module's own line reached Python's logging.
        deadline = time.monotonic() + 5
        want = f"connect to 127.0.0.1:{port} failed"
        while not any(want in r.getMessage() for r in records) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(any(want in r.getMessage() for r in records), [r.getMessage() for r in records])
        with self.assertRaises(cn.NetworkError) as caught:
            c.send("chat", {"byChannel": 1, "dwFrom": 1, "szText": "x"})
        self.assertIn("is closed", str(caught.exception))
        with self.assertRaises(cn.NetworkError):
            c.state

    def test_a_dropped_connection_and_a_silent_server(self):
        schema = cn.Schema(GAME_XML)
        with RefServer("--fault", "close-mid", "--fault-after", "0") as server:
            with cn.Connection("127.0.0.1", server.port, schema) as c:
                c.wait_connected(10)
                c.wait_game_key(10)
                with self.assertRaises(cn.NetworkError) as caught:
                    c.request("chat", {"byChannel": 1, "dwFrom": 1, "szText": "x"}, "chat", timeout=10)
                self.assertIn("NETWORK_ERR", str(caught.exception))
        with RefServer("--fault", "silent") as server:
            with cn.Connection("127.0.0.1", server.port, schema) as c:
                c.wait_connected(10)
                with self.assertRaises(TimeoutError) as caught:
                    c.wait_game_key(0.3)
                self.assertIn("no game key within 0.3 s", str(caught.exception))
                self.assertIsNone(c.recv(0.05))

    def test_logins(self):
        accounts = [(20071, "open sesame")]
        with RefServer(accounts=accounts, range_=(100000, 100009)) as server:
            cases = [
                ("accepted", server.account_port, 20071, "open sesame", None, None),
                ("accepted from the range", server.account_port, 100005, b"range pass", None, None),
                ("wrong password", server.account_port, 20071, "not it", cn.LoginRefused, "refused"),
                ("unknown account", server.account_port, 30000, "open sesame", cn.LoginError, "at 127.0.0.1"),
                ("nothing listening", free_port(), 20071, "open sesame", cn.LoginUnreachable, "cannot connect"),
            ]
            for what, port, account, password, error, says in cases:
                with self.subTest(what):
                    if error is None:
                        record = cn.login("127.0.0.1", port, account, password)
                        self.assertEqual(len(record["abyOpaque16"]), 16)
                        self.assertEqual(record["dwValue"], 0)
                        continue
                    with self.assertRaises(error) as caught:
                        cn.login("127.0.0.1", port, account, password, timeout=10)
                    self.assertIn(says, str(caught.exception))
                    self.assertIn(f"account {account}", str(caught.exception))

    def test_login_record_malformed_reply_and_silence(self):
        cases = [
            ("record", ["--kiv-text1", "Aria", "--kiv-value", "4000000000"], None, None),
            ("other command", ["--account-mode", "command-38"], cn.LoginMalformed, "cannot be read"),
            ("silent", ["--account-mode", "silent"], TimeoutError, "did not answer within 0.5 s"),
            ("closes", ["--account-mode", "close"], cn.LoginUnreachable, "closed the connection"),
        ]
        for what, options, error, says in cases:
            with self.subTest(what), RefServer(*options, accounts=[(20071, "open sesame")]) as server:
                if error is None:
                    record = cn.login("127.0.0.1", server.account_port, 20071, "open sesame")
                    self.assertEqual((record["szText1"], record["dwValue"]), (b"Aria", 4000000000))
                    continue
                with self.assertRaises(error) as caught:
                    # Only the silent service is given a short time-out.
                    timeout = 0.5 if error is TimeoutError else 10
                    cn.login("127.0.0.1", server.account_port, 20071, "open sesame", timeout=timeout)
                self.assertIn(says, str(caught.exception))

    def test_proxy_records_by_name(self):
        cases = [
            (cn.Proxy.socks4("127.0.0.1", 1080), "Proxy.socks4('127.0.0.1', 1080)"),
            (cn.Proxy.socks5("127.0.0.2", 1081, "bot", "secret"), "Proxy.socks5('127.0.0.2', 1081, user='bot')"),
            (cn.Proxy.http("127.0.0.3", 3128, "bot", "secret", "DOMAIN"), "Proxy.http('127.0.0.3', 3128, user='bot')"),
        ]
        for proxy, shown in cases:
            with self.subTest(shown):
                self.assertEqual(repr(proxy), shown)
                self.assertNotIn("secret", repr(proxy))
        for bad, says in [
            (lambda: cn.Proxy.socks4("localhost", 1080), "not an IPv4 address"),
            (lambda: cn.Proxy.socks5("127.0.0.1", 0), "port: 0"),
            (lambda: cn.Proxy.socks5("127.0.0.1", 1080, "u" * 256), "user: at most 255 bytes"),
        ]:
            with self.assertRaises(ValueError) as caught:
                bad()
            self.assertIn(says, str(caught.exception))
        # Through a SOCKS4 proxy that is not there: the proxy step's result.
        with cn.Connection("127.0.0.1", 1, GAME_XML, proxy=cn.Proxy.socks4("127.0.0.1", free_port())) as c:
            with self.assertRaises(cn.NetworkError) as caught:
                c.wait_connected(10)
            self.assertLess(caught.exception.net_error, 0)
            self.assertIn(cn.network_error_text(caught.exception.net_error), str(caught.exception))


class ThroughProxies(unittest.TestCase):
    """A connection and a login through real proxies on loopback, each
    asking for a user and password: the right ones carry the session and the
    proxy's log names both services, wrong ones fail at the proxy step."""

    PROXIES = [
        ("microsocks socks5", proxies.microsocks, cn.Proxy.socks5),
        ("squid http Basic", proxies.squid_basic, cn.Proxy.http),
        ("tinyproxy http Basic", proxies.tinyproxy_basic, cn.Proxy.http),
    ]

    @classmethod
    def setUpClass(cls):
        cls.server = RefServer(accounts=[(20071, "open sesame")])
        cls.schema = cn.Schema(GAME_XML)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def start(self, start):
        try:
            peer = start("cnbot", "pr0xy-Pass")
        except proxies.ProxyAbsent as absent:
            self.skipTest(str(absent))
        self.addCleanup(peer.stop)
        return peer

    def test_session_and_login_through_each_proxy(self):
        chat = {"byChannel": 3, "dwFrom": 20071, "szText": "through the proxy"}
        for what, start, record in self.PROXIES:
            with self.subTest(what):
                peer = self.start(start)
                proxy = record("127.0.0.1", peer.port, "cnbot", "pr0xy-Pass")
                account = cn.login("127.0.0.1", self.server.account_port, 20071, "open sesame", proxy=proxy)
                self.assertEqual(len(account["abyOpaque16"]), 16)
                with cn.Connection("127.0.0.1", self.server.port, self.schema, proxy=proxy) as c:
                    c.wait_connected(10)
                    c.wait_game_key(10)
                    self.assertEqual(c.request("chat", chat, "chat", timeout=5).fields, chat)
                    self.assertEqual(c.net_error, 0)
                # Both services went through the proxy (squid writes its
                # access log when a tunnel ends).
                wants = [f"127.0.0.1:{port}" for port in (self.server.port, self.server.account_port)]
                deadline = time.monotonic() + 5
                while not all(w in peer.log() for w in wants) and time.monotonic() < deadline:
                    time.sleep(0.02)
                for want in wants:
                    self.assertIn(want, peer.log())
                self.assertNotIn("pr0xy-Pass", peer.log())

    def test_a_wrong_proxy_password_fails_at_the_proxy_step(self):
        for what, start, record in self.PROXIES:
            with self.subTest(what):
                peer = self.start(start)
                proxy = record("127.0.0.1", peer.port, "cnbot", "not-the-pass")
                with cn.Connection("127.0.0.1", self.server.port, self.schema, proxy=proxy) as c:
                    with self.assertRaises(cn.NetworkError) as caught:
                        c.wait_connected(10)
                    self.assertLess(caught.exception.net_error, 0)
                    self.assertIn(cn.network_error_text(caught.exception.net_error), str(caught.exception))
                with self.assertRaises(cn.LoginUnreachable) as caught:
                    cn.login("127.0.0.1", self.server.account_port, 20071, "open sesame", proxy=proxy, timeout=10)
                self.assertIn("account 20071", str(caught.exception))


class Threads(unittest.TestCase):
    """The GIL is free while the module works and while Python waits."""

    def run_child(self, code):
        env = dict(os.environ)
        r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def test_destroying_connections_that_log_does_not_deadlock(self):
        # Each connection's worker logs its failed connect while the main
        # thread destroys it: the destruction must not hold the GIL then.
        port = free_port()
        out = self.run_child(
            f"""
import logging, clientnetwork as cn
lines = []
h = logging.Handler(); h.emit = lambda r: lines.append(r.getMessage())
logging.getLogger("clientnetwork").addHandler(h)
schema = cn.Schema({GAME_XML!r})
import time
# Destroyed at once, and destroyed while their failed connects are logged.
for k in range(40):
    cn.Connection("127.0.0.1", {port}, schema)
many = [cn.Connection("127.0.0.1", {port}, schema) for k in range(40)]
end = time.monotonic() + 10
while not lines and time.monotonic() < end:
    time.sleep(0.001)
for c in many[::2]:
    c.close()
del many
print("done", len(lines) > 0)
"""
        )
        self.assertIn("done True", out)

    def test_a_python_thread_runs_while_another_waits(self):
        with RefServer("--fault", "silent") as server:
            c = cn.Connection("127.0.0.1", server.port, GAME_XML)
            self.addCleanup(c.close)
            c.wait_connected(10)
            ticks = []
            stop = threading.Event()

            def tick():
                while not stop.is_set():
                    ticks.append(time.monotonic())
                    time.sleep(0.005)

            t = threading.Thread(target=tick)
            t.start()
            self.assertIsNone(c.recv(0.5))
            stop.set()
            t.join()
            self.assertGreater(len(ticks), 10)  # none while a wait held the GIL

    def test_waits_keep_a_gevent_loop_ticking(self):
        # A greenlet ticks every 10 ms while other greenlets wait for a key
        # that never comes, for a login that is never answered, and for
        # echoes; the longest gap between its ticks shows whether a wait froze
        # the loop (a wait that slept in native code would stop it for 1 s).
        with RefServer("--fault", "silent") as silent, RefServer(
            "--account-mode", "silent", accounts=[(20071, "p")]
        ) as mute, RefServer() as echo:
            out = self.run_child(
                f"""
from gevent import monkey; monkey.patch_all()
import gevent, time, clientnetwork as cn
schema = cn.Schema({GAME_XML!r})
ticks = []
def tick():
    while True:
        ticks.append(time.monotonic()); gevent.sleep(0.01)
def no_key():
    c = cn.Connection("127.0.0.1", {silent.port}, schema); c.wait_connected(5)
    try: c.wait_game_key(1.0)
    except TimeoutError: pass
    c.close()
def no_login():
    try: cn.login("127.0.0.1", {mute.account_port}, 20071, "p", timeout=1.0)
    except TimeoutError: pass
def echoes():
    c = cn.Connection("127.0.0.1", {echo.port}, schema); c.wait_connected(5); c.wait_game_key(5)
    end = time.monotonic() + 1.0
    n = 0
    while time.monotonic() < end:
        c.request("chat", {{"byChannel": 1, "dwFrom": 1, "szText": "x"}}, "chat"); n += 1
    c.close(); print("echoes", n)
t = gevent.spawn(tick)
gevent.joinall([gevent.spawn(no_key), gevent.spawn(no_login), gevent.spawn(echoes)])
t.kill()
gaps = [b - a for a, b in zip(ticks, ticks[1:])]
print("ticks", len(ticks), "max_gap_ms", round(max(gaps) * 1000, 1))
"""
            )
        fields = out.split()
        max_gap = float(fields[fields.index("max_gap_ms") + 1])
        # A wait that blocked would stop the ticks for its whole second; a busy
        # machine may delay a tick by some tens of milliseconds.
        self.assertGreater(int(fields[fields.index("ticks") + 1]), 30, out)
        self.assertLess(max_gap, 250.0, out)
        self.assertGreater(int(fields[fields.index("echoes") + 1]), 10, out)


if __name__ == "__main__":
    unittest.main()
