"""Locust users that are game clients: clientnetwork.locust.GameUser.

A locustfile builds its bots on GameUser; each user's ``self.client`` logs
in, connects and exchanges messages through the real module, and reports
every step to Locust as a request (request type, then name):

- ``login login``: from the request to the account record;
- ``connect connect``: until the connection is connected;
- ``connect game key``: from connected until the game key is installed;
- ``send NAME``: a message sent without a reply awaited;
- ``request NAME``: from the send until the reply named by ``expect`` came
  (a time-out or a dropped connection is a failure, with the module's text).

The game server comes from Locust's ``--host HOST:PORT``; this module adds
``--account-host HOST:PORT``, ``--schema FILE``, ``--accounts FILE`` (one
``NUMBER PASSWORD`` a line) and ``--step-timeout SECONDS`` to Locust's command line, for every locustfile
that imports it. Give workers the same options as the master.

Importing this module also mends Debian's Locust package, which reports an
empty version: its master would refuse every worker as "old (pre 2.0)".
"""

import itertools
import os
import threading
import time

import locust
import locust.runners
from locust import User, events

import clientnetwork

__all__ = ["GameClient", "GameUser", "read_accounts"]


def _package_version():
    """Locust's version as its package gives it (Debian's leaves the module's
    own version empty and its metadata at 0.0.0)."""
    try:
        from importlib.metadata import version

        found = version("locust")
        if found and found != "0.0.0":
            return found
    except Exception:
        pass
    try:
        with open("/var/lib/dpkg/status", encoding="utf-8", errors="replace") as status:
            package = None
            for line in status:
                if line.startswith("Package: "):
                    package = line[9:].strip()
                elif package == "python3-locust" and line.startswith("Version: "):
                    return line[9:].strip().split("-")[0]
    except OSError:
        pass
    return "2.0.0"


def _mend_locust_version():
    # The master compares the version each worker announces with its own and
    # takes an empty one for a worker older than 2.0. Every process that
    # imports this module announces the same non-empty version.
    if not getattr(locust.runners, "__version__", ""):
        found = _package_version()
        locust.runners.__version__ = found
        locust.__version__ = found


_mend_locust_version()


@events.init_command_line_parser.add_listener
def _add_options(parser):
    group = parser.add_argument_group("clientnetwork", "the game clients of clientnetwork.locust.GameUser")
    group.add_argument(
        "--account-host",
        default="",
        env_var="LOCUST_ACCOUNT_HOST",
        help="the account service, HOST:PORT (needed for login)",
    )
    group.add_argument(
        "--schema",
        default="",
        env_var="LOCUST_SCHEMA",
        help="the game's schema (XML) or compiled description",
    )
    group.add_argument(
        "--step-timeout",
        type=float,
        default=10.0,
        env_var="LOCUST_STEP_TIMEOUT",
        help="seconds a login, a connect or a game key may take before it counts as failed (default 10)",
    )
    group.add_argument(
        "--accounts",
        default="",
        env_var="LOCUST_ACCOUNTS",
        help="accounts for the users, one 'NUMBER PASSWORD' a line; users take them in turn",
    )


def split_host(text, what):
    """'HOST:PORT' as (host, port); ValueError naming what."""
    host, sep, port = (text or "").rpartition(":")
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise ValueError(f"{what} must be HOST:PORT, not {text!r}")
    return host, int(port)


def read_accounts(path):
    """The (number, password) pairs of a file of 'NUMBER PASSWORD' lines; the
    password is the rest of the line after the spaces that follow the number.
    ValueError naming the line (never its password)."""
    accounts = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            number, sep, password = line.partition(" ")
            password = password.lstrip(" ")
            if not sep or not number.isdigit() or not password:
                raise ValueError(f"{path}: line {n}: expected NUMBER PASSWORD")
            accounts.append((int(number), password))
    if not accounts:
        raise ValueError(f"{path}: no accounts")
    return accounts


_shared_lock = threading.Lock()
_schemas = {}
_accounts = {}
_user_numbers = itertools.count()


def _shared(cache, key, make):
    with _shared_lock:
        if key not in cache:
            cache[key] = make(key)
        return cache[key]


class GameClient:
    """The client of one GameUser: a login, a connection and its messages,
    each step reported to Locust."""

    def __init__(self, environment, host, port, schema, account_host=None, step_timeout=10.0):
        self.environment = environment
        self.step_timeout = step_timeout
        self.host = host
        self.port = port
        self.schema = schema
        self.account_host = account_host  # (host, port) or None
        self.connection = None
        self.account = None

    def _report(self, request_type, name, start, length=0, exception=None):
        self.environment.events.request.fire(
            request_type=request_type,
            name=name,
            response_time=(time.perf_counter() - start) * 1000.0,
            response_length=length,
            exception=exception,
            context={},
        )

    def login(self, account, password, timeout=None):
        """Logs in (reported as "login"); the account record, or the exception
        raised after it was reported. timeout None: --step-timeout."""
        timeout = self.step_timeout if timeout is None else timeout
        if self.account_host is None:
            raise ValueError("login needs the account service: give --account-host HOST:PORT")
        start = time.perf_counter()
        try:
            record = clientnetwork.login(self.account_host[0], self.account_host[1], account, password, timeout=timeout)
        except Exception as e:
            self._report("login", "login", start, exception=e)
            raise
        self._report("login", "login", start, length=198)
        self.account = account
        return record

    def connect(self, timeout=None):
        """Connects and waits for the game key (reported as "connect" and
        "game key"), each within timeout seconds (None: --step-timeout)."""
        timeout = self.step_timeout if timeout is None else timeout
        self.close()
        start = time.perf_counter()
        try:
            self.connection = clientnetwork.Connection(self.host, self.port, self.schema)
            self.connection.wait_connected(timeout)
        except Exception as e:
            self._report("connect", "connect", start, exception=e)
            raise
        self._report("connect", "connect", start)
        start = time.perf_counter()
        try:
            self.connection.wait_game_key(timeout)
        except Exception as e:
            self._report("connect", "game key", start, exception=e)
            raise
        self._report("connect", "game key", start)
        return self.connection

    def _connected(self):
        if self.connection is None:
            raise clientnetwork.NetworkError("not connected: call connect() first", 0, 0)
        return self.connection

    def send(self, name, fields):
        """Sends a message, no reply awaited (reported as "send NAME")."""
        start = time.perf_counter()
        try:
            self._connected().send(name, fields)
        except Exception as e:
            self._report("send", str(name), start, exception=e)
            raise
        self._report("send", str(name), start)

    def request(self, name, fields, expect, timeout=5.0):
        """Sends a message and waits for the reply named expect; its fields.
        Reported as "request NAME", timed from the send to the reply."""
        start = time.perf_counter()
        try:
            reply = self._connected().request(name, fields, expect, timeout)
        except Exception as e:
            self._report("request", str(name), start, exception=e)
            raise
        self._report("request", str(name), start, length=len(reply.raw))
        return reply.fields

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


class GameUser(User):
    """A Locust user that plays the game through the real module.

    ``self.client`` is a GameClient for the game server of ``--host
    HOST:PORT`` with the schema of ``--schema``; ``self.account_number`` and
    ``self.password`` are this user's account from ``--accounts`` (users
    take the file's lines in turn, each worker starting further on). The
    connection is closed when the user stops.
    """

    abstract = True

    def __init__(self, environment):
        super().__init__(environment)
        options = environment.parsed_options
        host, port = split_host(self.host, "--host")
        schema_path = getattr(options, "schema", "") if options else ""
        if not schema_path:
            raise ValueError("GameUser needs the game's schema: give --schema FILE")
        schema = _shared(_schemas, os.path.abspath(schema_path), clientnetwork.Schema)
        account_host = getattr(options, "account_host", "") if options else ""
        self.client = GameClient(
            environment,
            host,
            port,
            schema,
            split_host(account_host, "--account-host") if account_host else None,
            getattr(options, "step_timeout", 10.0) if options else 10.0,
        )
        self.account_number = None
        self.password = None
        accounts_path = getattr(options, "accounts", "") if options else ""
        if accounts_path:
            accounts = _shared(_accounts, os.path.abspath(accounts_path), read_accounts)
            worker = getattr(environment.runner, "worker_index", 0) or 0
            k = (next(_user_numbers) + 1000 * worker) % len(accounts)
            self.account_number, self.password = accounts[k]

    def on_stop(self):
        self.client.close()
