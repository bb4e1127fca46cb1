"""Bots for the game's servers: the real ClientNetwork module from Python.

A connection here is the game client's own connection (framing, cipher, game
key, ping, codec), driven from Python; a login is the client's own login. Many
connections run in one process, each with the module's worker thread; the
waits never block the interpreter (under gevent, the other greenlets run).

    import clientnetwork as cn
    schema = cn.Schema("game.xml")
    account = cn.login("127.0.0.1", 7001, 20071, "open sesame")
    with cn.Connection("127.0.0.1", 7000, schema) as conn:
        conn.wait_connected(5)
        conn.wait_game_key(5)
        conn.send("chat", {"byChannel": 1, "dwFrom": 20071, "szText": "hi"})
        print(conn.recv(timeout=2))

The module's log lines go to the logger "clientnetwork" (as warnings); no
client.log file is written.
"""

import atexit as _atexit
import collections as _collections
import enum as _enum
import os as _os

from . import _clientnetwork
from ._clientnetwork import Message, Proxy, Schema, network_error_text
from ._errors import LoginError, LoginMalformed, LoginRefused, LoginUnreachable, NetworkError
from ._wait import wait_until as _wait_until

# The release of the ClientNetwork library underneath (its one version).
__version__ = _clientnetwork.module_version()

__all__ = [
    "Bridge",
    "Connection",
    "LoginError",
    "LoginMalformed",
    "LoginRefused",
    "LoginUnreachable",
    "Message",
    "NetworkError",
    "Proxy",
    "Schema",
    "State",
    "bridge_prefix",
    "login",
    "network_error_text",
    "set_bridge_prefix",
]

_atexit.register(_clientnetwork._close_log)


class State(_enum.IntEnum):
    """A connection's state, as the module numbers it."""

    NONE = 0
    FAILED = 1
    INIT = 2
    CONNECTING = 3
    CONNECTED = 4
    CLOSING = 5
    CLOSED = 6


_STARTING = (State.NONE, State.INIT, State.CONNECTING)
# Messages that arrived while a wait looked for another are kept for recv(),
# up to this many; older ones are dropped (and counted in Connection.dropped).
_PENDING_LIMIT = 1000


class _Closable:
    """What a connection and a bridge end share: the native object in _c,
    closed, a context manager that closes, and its repr."""

    _c = None

    @property
    def closed(self):
        """Whether it was closed."""
        return self._c.closed

    def close(self):
        """Closes it."""
        self._c.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return repr(self._c)


class Connection(_Closable):
    """A connection to a game server, through a proxy when one is given.

    ``schema`` is a :class:`Schema` (or the path of one): the connection
    encodes and decodes with exactly that description. The connection starts
    at once on the module's worker thread; :meth:`wait_connected` and
    :meth:`wait_game_key` wait for its first steps. Failures raise
    :class:`NetworkError` with the module's text. Use it as a context manager
    or call :meth:`close`.

    ``poll_window_us`` bounds the worker's polling window (how long it looks
    again at the socket without sleeping after each read or write). A bot
    process runs many connections, whose workers would spin side by side while
    the one Python thread is what sets the pace: bots turn it off (0) unless
    told otherwise; the module's own default is 50.
    """

    def __init__(self, host, port, schema, *, proxy=None, poll_window_us=0):
        if not isinstance(schema, Schema):
            schema = Schema(_os.fspath(schema))
        self.schema = schema
        self.host = host
        self.port = port
        self.dropped = 0
        self._pending = _collections.deque()
        self._c = _clientnetwork._Connection(host, port, schema, proxy)
        self._c.poll_window_us = poll_window_us

    # ---- waits ----

    def wait_connected(self, timeout=10.0):
        """Waits until the connection is connected. Raises NetworkError when it
        failed, TimeoutError when timeout seconds passed first."""
        c = self._c

        def ready():
            state = c.state
            if state == State.CONNECTED:
                return True
            if state not in _STARTING:
                c.raise_error()
            return None

        if _wait_until(ready, timeout) is None:
            raise TimeoutError(f"{self._where()}: not connected within {timeout} s (state {State(c.state).name.lower()})")

    def wait_game_key(self, timeout=10.0):
        """Waits until the server's game key message arrived and its key is
        installed (send only after this). Messages that came meanwhile, the key
        message too, stay for recv(). Raises NetworkError when the connection
        failed, TimeoutError when no key came within timeout seconds."""
        c = self._c

        def ready():
            while True:
                state = c.state
                message = c.poll()
                if message is None:
                    break
                self._keep(message)
            if c.has_game_key:
                return True
            if state not in _STARTING and state != State.CONNECTED:
                c.raise_error()
            return None

        if _wait_until(ready, timeout) is None:
            raise TimeoutError(f"{self._where()}: no game key within {timeout} s")

    # ---- messages ----

    def send(self, name_or_id, fields=None):
        """Sends a message by name or id: fields is a dict of every field of its
        record (nested dicts, lists, str, int, float), or the host record as
        bytes. Raises KeyError for an unknown message, TypeError or ValueError
        naming a field that is missing, unknown, of the wrong type or out of
        range, NetworkError when the connection cannot send."""
        self._c.send(name_or_id, fields)

    def recv(self, timeout=0.0):
        """The next received message (.id, .name, .fields, .raw), or None when
        none came within timeout seconds (0: do not wait; None: wait without a
        limit). Raises NetworkError once the connection failed or closed and
        everything it received was taken."""
        if self._pending:
            return self._pending.popleft()
        return _wait_until(self._poll, timeout)

    def request(self, name_or_id, fields, expect, timeout=5.0):
        """Sends a message and waits for the first message named (or numbered)
        expect; returns it. Other messages that come meanwhile stay for
        recv(). TimeoutError when it does not come within timeout seconds."""
        self._c.send(name_or_id, fields)
        want = expect

        def ready():
            message = self._poll()
            if message is None:
                return None
            if message.name == want or message.id == want:
                return message
            self._keep(message)
            return None

        message = _wait_until(ready, timeout)
        if message is None:
            raise TimeoutError(f"{self._where()}: no {expect} within {timeout} s")
        return message

    # ---- what the module tells ----

    @property
    def state(self):
        """The connection's State."""
        return State(self._c.state)

    @property
    def last_error(self):
        """The module's last error of this connection (0 to 10)."""
        return self._c.last_error

    @property
    def net_error(self):
        """The last network error: negative, a proxy step's result; positive,
        the socket library's error code."""
        return self._c.net_error

    @property
    def has_game_key(self):
        """Whether the server's game key is installed."""
        return self._c.has_game_key

    @property
    def delay(self):
        """The last round-trip time to the server in milliseconds (pings)."""
        return self._c.delay

    @property
    def recv_idle_ms(self):
        """Milliseconds since the last byte came from the server."""
        return self._c.recv_idle_ms

    @property
    def stats(self):
        """The counters: read_bytes, write_bytes, read_packages,
        write_packages, delay_ms, recv_idle_ms."""
        return self._c.stats

    @property
    def poll_window_us(self):
        """The bound of the worker's polling window in microseconds (0: off)."""
        return self._c.poll_window_us

    @poll_window_us.setter
    def poll_window_us(self, us):
        self._c.poll_window_us = us

    def set_ping(self, on):
        """Keep-alive pings on or off (off at first); the delay follows them."""
        self._c.set_ping(on)

    def error_text(self):
        """The module's words for the connection's state and last errors."""
        return self._c.error_text()

    def close(self):
        """Closes the connection (waits up to a second for its worker)."""
        self._c.close()

    # ---- inside ----

    def _poll(self):
        return self._c.poll(True)

    def _keep(self, message):
        if len(self._pending) >= _PENDING_LIMIT:
            self._pending.popleft()
            self.dropped += 1
        self._pending.append(message)

    def _where(self):
        return f"connection to {self.host}:{self.port}"


def login(host, port, account, password, *, proxy=None, timeout=10.0):
    """Logs account in at the account service host:port with password (str or
    bytes; its first 16 characters count) and returns the account record as a
    dict (abyOpaque16, abyOpaque12, dwValue, szText1, wValue, byValue1,
    byValue2, szText2, the texts as bytes).

    Raises LoginRefused for a refused password or account, LoginMalformed for
    a reply that cannot be read, LoginUnreachable when the service cannot be
    reached or closes first, TimeoutError when no answer came within timeout
    seconds."""
    if isinstance(password, str):
        password = password.encode()
    task = _clientnetwork._Login(host, port, account, password, proxy)
    where = f"login of account {account} at {host}:{port}"
    if _wait_until(lambda: True if task.done() else None, timeout) is None:
        task.cancel()
        raise TimeoutError(f"{where}: the account service did not answer within {timeout} s")
    outcome, record = task.outcome()
    if outcome == "accepted":
        return record
    if outcome == "refused":
        raise LoginRefused(f"{where}: refused (a wrong password or an unknown account)")
    if outcome in ("malformed", "foreign"):
        raise LoginMalformed(f"{where}: the reply cannot be read as an answer to this login ({outcome})")
    if outcome == "unreachable":
        raise LoginUnreachable(f"{where}: cannot connect to the account service")
    raise LoginUnreachable(f"{where}: the account service closed the connection before it answered")


def set_bridge_prefix(prefix):
    """Puts prefix before the names of the shared areas and locks of every
    Bridge opened later in this process ("" by default; at most 63
    characters count). Both ends must use the same prefix; independent pairs
    of processes on one machine (parallel tests) keep apart with their own."""
    _clientnetwork._set_bridge_prefix(prefix)


def bridge_prefix():
    """The prefix that Bridge objects opened now use."""
    return _clientnetwork._bridge_prefix()


class Bridge(_Closable):
    """One end of the local bridge: packages between the game and a second
    process on the same machine (a game-master tool), through shared memory.

    ``tool_end`` False opens the game's end, True the other one. With a
    ``schema`` (a :class:`Schema` or the path of one), messages go by name or
    id with dicts: the game's end sends what the client sends and receives
    what the server sends, the tool's end the other way round. Without one,
    send takes an id and bytes and recv gives ``.fields`` None. The bytes go
    over the bridge unchanged. ``prefix``, when given, is set with
    :func:`set_bridge_prefix` first.

    A send never waits for the other end: NetworkError when all 64 slots wait
    for it, or the body is too long (16,384 bytes from the game's end, 49,152
    from the other). A game key message (1028) reaching the game's end
    installs its key. Use it as a context manager or call :meth:`close`.
    """

    def __init__(self, schema=None, *, tool_end=False, prefix=None):
        if schema is not None and not isinstance(schema, Schema):
            schema = Schema(_os.fspath(schema))
        if prefix is not None:
            set_bridge_prefix(prefix)
        self.schema = schema
        self.tool_end = tool_end
        self._c = _clientnetwork._Bridge(schema, tool_end)

    def send(self, name_or_id, fields=None):
        """Sends a message to the other end: by name or id with its fields
        (a dict) or its host record (bytes). Raises like Connection.send, and
        NetworkError when the bridge takes no more packages now."""
        self._c.send(name_or_id, fields)

    def recv(self, timeout=0.0):
        """The next package from the other end (.id, .name, .fields, .raw),
        or None when none came within timeout seconds (0: do not wait; None:
        no limit)."""
        return _wait_until(self._c.poll, timeout)

    @property
    def state(self):
        """The bridge's State (connected while it is open)."""
        return State(self._c.state)

    @property
    def has_game_key(self):
        """At the game's end: whether a game key message came from the other end."""
        return self._c.has_game_key

    @property
    def delay(self):
        """At the game's end: the delay the other end's ping message set (ms)."""
        return self._c.delay

    def close(self):
        """Closes this end (the other end's packages still held go back)."""
        self._c.close()
