"""Values the kivdll package hands out: socket states and server data."""

import dataclasses
import datetime
import enum
from typing import Dict, Optional, Tuple

# The package re-exports all of these (see __init__.py).
__all__ = [
    "Action",
    "AlarmRecord",
    "Frame",
    "JournalEntry",
    "LivePicture",
    "Poll",
    "ServerData",
    "SocketState",
    "error_text",
]


class SocketState(enum.IntEnum):
    """The state of a server slot: a named state or, after a failed socket
    operation, the WinSock-compatible error number of that operation. Numbers
    without a name here become members named SOCKET_ERROR_<n>."""

    CLOSED = 0
    CONNECTING = 1
    CLOSING = 2
    CONNECTED = 3
    HOST_NOT_FOUND = 5
    REFUSED = 6
    INTERRUPTED = 10004
    ACCESS_DENIED = 10013
    INVALID_ARGUMENT = 10022
    TOO_MANY_SOCKETS = 10024
    ADDRESS_IN_USE = 10048
    ADDRESS_NOT_AVAILABLE = 10049
    NETWORK_DOWN = 10050
    NETWORK_UNREACHABLE = 10051
    NETWORK_RESET = 10052
    CONNECTION_ABORTED = 10053
    CONNECTION_RESET = 10054
    NO_BUFFERS = 10055
    NOT_CONNECTED = 10057
    SHUT_DOWN = 10058
    TIMED_OUT = 10060
    CONNECTION_REFUSED = 10061
    HOST_DOWN = 10064
    HOST_UNREACHABLE = 10065
    HOST_NAME_NOT_FOUND = 11001

    @classmethod
    def _missing_(cls, value):
        if not isinstance(value, int):
            return None
        member = int.__new__(cls, value)
        member._name_ = f"SOCKET_ERROR_{value}"
        member._value_ = value
        return member

    @property
    def text(self):
        """The state in the library's words with its number, e.g.
        "connection refused (6)"; just "connected" when connected."""
        if self is SocketState.CONNECTED:
            return "connected"
        return f"{error_text(self.value)} ({self.value})"


def error_text(code: int) -> str:
    """The library's words for a state, a socket error number, a code of
    KivClient_LastError or a negative result of an export."""
    from . import _library

    return _library.load().KivClient_StrError(code).decode("ascii", errors="replace")


@dataclasses.dataclass(frozen=True)
class ServerData:
    """A server's description."""

    slot: int
    first_camera: int
    last_camera: int
    camera_count: int
    protocol_version: int
    rest: bytes  # the remaining 140 bytes, as the server sent them

    @property
    def cameras(self) -> range:
        """The server's global camera numbers, first to last."""
        return range(self.first_camera, self.last_camera + 1)


@dataclasses.dataclass(frozen=True)
class LivePicture:
    """A camera's current picture: its parts by part number (16, 20, 36, 40,
    44, 64), only those the server sent. The picture itself is usually part
    20."""

    camera: int
    parts: Dict[int, bytes]


@dataclasses.dataclass(frozen=True)
class Frame:
    """One archive frame: its time, camera and the two parts (part1 is
    usually the JPEG picture; part2 may be empty)."""

    time: datetime.datetime
    camera: int
    part1: bytes
    part2: bytes


@dataclasses.dataclass(frozen=True)
class JournalEntry:
    """One journal entry: its number, time and text (None and the raw text
    when the entry is too short to carry a time)."""

    number: int
    time: Optional[datetime.datetime]
    text: str


@dataclasses.dataclass(frozen=True)
class Poll:
    """What a watchdog poll reported: the traffic since the previous poll,
    the number of servers whose exchange failed, the newest journal event
    (number 0 and time None when no server reported one), and the Client's
    servers that are not connected after the poll."""

    traffic: int
    failed: int
    event_number: int
    event_time: Optional[datetime.datetime]
    down: Tuple[object, ...] = ()


@dataclasses.dataclass(frozen=True)
class AlarmRecord:
    """A camera's alarm record: its detector status and the other 39 bytes."""

    camera: int
    detector: int
    rest: bytes


@dataclasses.dataclass(frozen=True)
class Action:
    """A hand-operated action: the server's slot, the server's action number
    and the rest of the record as the server sent it."""

    slot: int
    number: int
    head: int
    rest: bytes
