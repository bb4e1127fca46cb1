"""The exceptions of clientnetwork (the extension raises these too)."""


class NetworkError(ConnectionError):
    """A connection failed, or is closed.

    The message is the module's own text for the failure (the step, the proxy's
    or the socket's error). ``code`` is the connection's last error (0 to 10,
    see :func:`clientnetwork.network_error_text`), ``net_error`` its last
    network error: negative for a proxy step's result, positive for the socket
    library's error code.
    """

    def __init__(self, message: str, code: int = 0, net_error: int = 0) -> None:
        super().__init__(message)
        self.code = code
        self.net_error = net_error

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class LoginError(Exception):
    """A login did not succeed (see the subclasses for why)."""


class LoginRefused(LoginError):
    """The account service turned the login down: a wrong password, an unknown
    account, or a refusal status in its reply."""


class LoginMalformed(LoginError):
    """The account service's reply could not be read as an answer (another
    command, a length out of range, a body that is no ciphertext, a reply to
    another request)."""


class LoginUnreachable(LoginError, NetworkError):
    """The account service could not be reached (directly or through the proxy),
    or it closed the connection before it answered."""

    def __init__(self, message: str) -> None:
        NetworkError.__init__(self, message, 4, 0)
