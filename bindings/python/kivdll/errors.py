"""Exceptions of the kivdll package."""


from __future__ import annotations

from typing import Any, Optional

# Codes of KivClient_LastError that tell a time-out or a lost connection.
_TIMEOUT_CODES = frozenset({10060, 20004})  # no answer in time; whole request too long
_CONNECTION_CODES = frozenset({
    5, 6,  # connection states: host not found, refused
    10050, 10051, 10052, 10053, 10054, 10057, 10058, 10061, 10064, 10065, 11001,
    20003,  # the slot was closed while the request was under way
})


class KivError(Exception):
    """A library export failed.

    operation: the export's name; result: what it returned; state: the
    SocketState of the server concerned at the time (None when no single
    server was concerned); code: the server's KivClient_LastError at the
    time (0 when none was recorded or no single server was concerned).
    """

    def __init__(self, operation: str, result: int, state: Optional[Any] = None,
                 detail: str = "", code: int = 0) -> None:
        self.operation = operation
        self.result = result
        self.state = state
        self.code = code
        text = f"{operation} failed with {result}"
        if state is not None:
            text += f"; server {state.text}"
        if detail:
            text += f": {detail}"
        super().__init__(text)


class KivTimeout(KivError):
    """A server did not answer within a time limit (code 10060), or a
    request took longer than its whole-request limit (code 20004)."""


class KivConnectionError(KivError):
    """A server's connection is gone or could not be made: closed or reset
    by the server, refused, not found, or closed by this process while the
    request was under way (code 20003)."""


class ConnectTimeout(KivTimeout):
    """A server was not connected within the time-out."""


def error_for(operation: str, result: int, state: Optional[Any], detail: str,
              code: int) -> KivError:
    """The KivError subclass that fits a LastError code."""
    if code in _TIMEOUT_CODES:
        return KivTimeout(operation, result, state, detail, code)
    if code in _CONNECTION_CODES:
        return KivConnectionError(operation, result, state, detail, code)
    return KivError(operation, result, state, detail, code)


class ClientClosed(RuntimeError):
    """A Server was used after its Client was closed: its slot may belong to
    another server by now."""


class ClientInUse(RuntimeError):
    """A second Client was made while one is open: the library keeps one
    table of servers per process, which the open Client owns."""


class LibraryNotFound(OSError):
    """libKivDll.so.1 could not be loaded."""
