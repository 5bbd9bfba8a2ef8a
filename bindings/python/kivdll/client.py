"""Client and Server: the KivDll exports as Python methods.

The library keeps one process-wide table of up to 63 servers, so one Client
at a time may be open (a second one raises ClientInUse); it closes every
connection when it is closed, and its Server handles refuse further use
(ClientClosed) since their slots may then belong to other servers.
Calls may come from several threads; the library runs calls on different
servers at the same time and those on one server in turn; live pictures,
which live in the library's buffer of the server, are copied out under the
Client's lock. The server never writes past the
room the package passes: every read uses the library's sized form.
"""

from __future__ import annotations

import ctypes
import gc
import os
import threading
import time as _time
import weakref
from collections.abc import Iterable, Iterator
from datetime import datetime
from typing import Optional

from . import _library
from .dates import from_datetime, to_datetime
from .errors import (
    ClientClosed,
    ClientInUse,
    ConnectTimeout,
    KivConnectionError,
    KivError,
    error_for,
)
from .records import (
    MAX_PART,
    T_CharArray,
    TCamAlarmData,
    TNetDIOinfo,
    TRealCamReqFromServerEX,
    TServerData,
)
from .types import (
    Action,
    AlarmRecord,
    Frame,
    JournalEntry,
    LivePicture,
    Poll,
    ServerData,
    SocketState,
    error_text,
)

DEFAULT_PORT = 5001
CAMERAS = 2048
_EVENT_ROOM = 512
# First rooms of reads whose size the server decides; a larger reply is read
# again with room for all of it.
_ENTRY_ROOM = 4096
_NAME_ROOM = 256
_ACTION_ROOM = 1024
# The order of a live picture's parts in the library's buffer.
_PART_ORDER = (36, 40, 20, 16, 44, 64)
_NO_TIME_FUTURE = 99999.0


def _codepage():
    """Python's name of the narrow code page of the servers' texts."""
    return os.environ.get("KIV2ZOLT_CODEPAGE", "WINDOWS-1251")


def _text(raw):
    return raw.decode(_codepage(), errors="replace")


def _narrow(text):
    return text.encode(_codepage()) if isinstance(text, str) else bytes(text)


def _read_sized(read, room):
    """Calls read(buffer, room, length) until the room holds what the server
    announced (at most MAX_PART); returns (result, bytes) with bytes cut to
    the announced size."""
    while True:
        buffer = ctypes.create_string_buffer(max(room, 1))
        length = ctypes.c_int(0)
        result = read(buffer, room, ctypes.byref(length))
        if result < 0 or length.value <= room or room >= MAX_PART:
            return result, buffer.raw[:max(min(length.value, room), 0)]
        room = min(length.value, MAX_PART)


def _milliseconds(seconds: float) -> int:
    """A time limit in whole milliseconds, 0 for 0 (keep the current one);
    ValueError for one the library cannot hold exactly."""
    if seconds == 0:
        return 0
    ms = round(seconds * 1000)
    if not 1 <= ms <= 3_600_000 or abs(ms - seconds * 1000) > 1e-6:
        raise ValueError(f"time limit {seconds!r} s: limits are 0.001..3600 seconds in whole "
                         "milliseconds (0 keeps the current one)")
    return ms


def _set_timeouts(lib: ctypes.CDLL, index: int, connect: float, piece: float,
                  request: float) -> None:
    values = [_milliseconds(connect), _milliseconds(piece), _milliseconds(request)]
    if lib.KivClient_SetTimeoutsEx(index, *values) != 1:
        raise ValueError("the library refused the time limits")


def _check_camera(camera):
    if not 0 <= camera < CAMERAS:
        raise ValueError(f"camera {camera} is outside 0..{CAMERAS - 1}")


# The Client that owns the library's table of servers (a weak reference), and
# the lock that guards it.
_owner_lock = threading.Lock()
_owner = None


class Client:
    """Opens servers and closes them all when closed (also as a context
    manager). A closed Client may open servers again as long as no other
    Client is open."""

    def __init__(self) -> None:
        self._lib = _library.load()
        self._servers: list[Server] = []
        # Live pictures are copied out of the library's shared buffer under
        # this lock.
        self._scratch_lock = threading.Lock()
        self._closed = True
        self._finalizer = None
        self._take_library()

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _take_library(self):
        """Makes this Client the owner of the library's table; raises
        ClientInUse when another open Client owns it."""
        global _owner
        with _owner_lock:
            for attempt in range(2):
                current = _owner() if _owner is not None else None
                if current is None or current is self or current._closed:
                    break
                if attempt == 0:
                    # An open Client that is no longer referenced waits for
                    # the collector to close it.
                    del current
                    gc.collect()
            else:
                raise ClientInUse("kivdll: another Client is open; close it first "
                                  "(the library has one table of servers per process)")
            _owner = weakref.ref(self)
            self._closed = False
            # A Client dropped without close() still closes the connections.
            self._finalizer = weakref.finalize(self, self._lib.KivClient_CloseAll)

    def close(self) -> None:
        """Closes every connection of the library; the Server handles refuse
        further use."""
        if self._closed:
            return
        self._lib.KivClient_CloseAll()
        self._finalizer.detach()
        self._closed = True
        for server in self._servers:
            server._closed = True
        self._servers = []

    def _check_open(self):
        if self._closed:
            raise ClientClosed("kivdll: the Client is closed")

    @property
    def servers(self) -> list[Server]:
        return list(self._servers)

    def set_timeouts(self, connect: float = 0, piece: float = 0, request: float = 0) -> None:
        """Process-wide time limits in seconds from the next request on:
        connect for a connect (default 20), piece for a send and for each
        piece of a reply (default 10), request for a whole request to one
        server (default 60); 0 keeps the current value. Raises ValueError,
        changing nothing, for a limit the library cannot hold (below 0.001 s,
        above 3600 s, or not a whole number of milliseconds)."""
        self._check_open()
        _set_timeouts(self._lib, 0, connect, piece, request)

    @property
    def library_version(self) -> str:
        """The loaded library's version, "major.minor.patch"."""
        return self._lib.KivClient_Version().decode("ascii")

    def open(self, host: str, port: int = DEFAULT_PORT, *, rate_kb: int = 0,
             stream_param: int = 0, protocol_version: int = 702) -> Server:
        """Takes the next slot for the server and starts connecting in the
        background. host is a host name or a dotted IPv4 address."""
        if not 1 <= port <= 65535:
            raise ValueError(f"port {port} is outside 1..65535")
        if self._closed:
            self._take_library()
        dotted = _is_dotted(host)
        name = b"" if dotted else host.encode()
        address = host.encode() if dotted else b""
        slot = self._lib.KivClient_OpenServerEx(
            name, address, port, rate_kb, stream_param, protocol_version
        )
        if slot < 0:
            raise KivError("KivClient_OpenServerEx", slot, detail="63 servers are open")
        server = Server(self, slot, host, port)
        self._servers.append(server)
        return server

    def connect(self, host: str, port: int = DEFAULT_PORT, timeout: float = 5.0,
                **options) -> Server:
        """Opens the server, waits until it is connected and asks for its
        description. Raises ConnectTimeout or KivError."""
        server = self.open(host, port, **options)
        try:
            server.wait_connected(timeout)
            server.describe()
        except BaseException:
            # A server that could not be connected leaves nothing behind.
            server.close()
            raise
        return server

    def _server_of(self, camera):
        for server in self._servers:
            data = server.data
            if data is not None and data.first_camera <= camera <= data.last_camera:
                return server
        return None

    def _state_of(self, camera):
        server = self._server_of(camera)
        return server.state() if server is not None else None

    def _not_connected(self):
        """The state of the first opened server that is not connected, or
        None."""
        for server in self._servers:
            state = server.state()
            if state is not SocketState.CONNECTED:
                return state
        return None

    def _failed_server(self):
        """The first opened server that is not connected or whose last
        request failed, or None."""
        for server in self._servers:
            if server.state() is not SocketState.CONNECTED or server.last_error() != 0:
                return server
        return None

    def _lost_state(self):
        """The state of the first opened server that is not connected; with
        all connected, the state of the only server, or None."""
        state = self._not_connected()
        if state is None and len(self._servers) == 1:
            state = self._servers[0].state()
        return state

    # ---- archive playback across servers ----

    def archive_span(self, kind: int) -> tuple[Optional[datetime], Optional[datetime]]:
        """The recorded span of archive kind 0..3 over all connected servers
        as (first, last) datetimes, None where no server reported one."""
        self._check_open()
        first = ctypes.c_double()
        last = ctypes.c_double()
        result = self._lib.KivClient_Arch_GetInfo(kind, ctypes.byref(first), ctypes.byref(last))
        if result != 1:
            raise KivError("KivClient_Arch_GetInfo", result, self._lost_state(), "no server replied")
        return (
            None if first.value >= _NO_TIME_FUTURE else to_datetime(first.value),
            None if last.value <= 0.0 else to_datetime(last.value),
        )

    def archive(self, kind: int, start: datetime | float, end: datetime | float | None = None,
                cameras: Iterable[int] | None = None) -> Iterator[Frame]:
        """Plays archive kind 0..3 forward from start (datetime or date
        number), merged over the connected servers in time order, and yields
        a Frame per frame up to end (when given) for the cameras given (all
        by default). The playback is closed when the iterator ends or is
        closed. A server lost during the playback raises KivError."""
        self._check_open()
        if not 0 <= kind <= 3:
            raise ValueError(f"archive kind {kind} is outside 0..3")
        mask = (ctypes.c_bool * CAMERAS)()
        for camera in range(CAMERAS) if cameras is None else cameras:
            _check_camera(camera)
            mask[camera] = True
        start_number = from_datetime(start)
        end_number = None if end is None else from_datetime(end)
        return self._play(kind, start_number, end_number, mask)

    def _play(self, kind, start, end, mask):
        lib = self._lib
        result = lib.KivClient_Arch_Open(kind)
        if result != 1:
            raise KivError("KivClient_Arch_Open", result, self._lost_state(), "no server opened it")
        try:
            found = lib.KivClient_Arch_FindData(kind, start, True)
            if found < 0:
                lost = self._not_connected()
                if lost is not None:
                    raise KivError("KivClient_Arch_FindData", found, lost)
                return
            io1 = ctypes.c_int(0)
            io2 = ctypes.c_int(0)
            reported = ctypes.c_double(start)
            part1 = ctypes.c_void_p()
            part2 = ctypes.c_void_p()
            len1 = ctypes.c_int()
            len2 = ctypes.c_int()
            while True:
                len1.value = len2.value = 0
                result = lib.KivClient_Arch_ReadNextAJPGAlloc(
                    kind, 0, ctypes.byref(io1), mask, ctypes.byref(io2), ctypes.byref(reported),
                    ctypes.byref(part1), ctypes.byref(len1), ctypes.byref(part2), ctypes.byref(len2),
                )
                # -2: a server taking part is gone or its exchange failed,
                # which ends the playback: the merge cannot be complete
                # without it.
                if result == -2:
                    failed = self._failed_server()
                    if failed is None:
                        raise KivConnectionError("KivClient_Arch_ReadNextAJPGAlloc", result,
                                                 None, "a server was lost during the playback")
                    raise failed._fail("KivClient_Arch_ReadNextAJPGAlloc", result,
                                       f"{failed.host}:{failed.port} lost during the playback")
                if result != 1:
                    return  # no server has frames left
                if len1.value <= 0 and len2.value <= 0:
                    continue  # that server has no more frames
                position = lib.KivClient_Arch_GetCurrent(kind)
                if end is not None and position > end:
                    return
                yield Frame(
                    time=to_datetime(position),
                    camera=io1.value,
                    part1=ctypes.string_at(part1, len1.value) if len1.value > 0 else b"",
                    part2=ctypes.string_at(part2, len2.value) if len2.value > 0 else b"",
                )
        finally:
            lib.KivClient_Arch_Close(kind)

    # ---- status polling, alarms, events ----

    def poll(self) -> Poll:
        """The watchdog poll of every connected server."""
        self._check_open()
        traffic = ctypes.c_int()
        number = ctypes.c_int()
        when = ctypes.c_double()
        result = self._lib.KivClient_WD_Ex(
            ctypes.byref(traffic), ctypes.byref(number), ctypes.byref(when)
        )
        return Poll(
            traffic=traffic.value,
            failed=-result if result < 0 else 0,
            event_number=number.value,
            event_time=to_datetime(when.value) if number.value != 0 else None,
            down=tuple(s for s in self._servers if s.state() is not SocketState.CONNECTED),
        )

    def alarm(self, camera: int) -> AlarmRecord:
        """The camera's alarm record as the last poll left it (no traffic)."""
        self._check_open()
        _check_camera(camera)
        record = TCamAlarmData()
        self._lib.KivClient_GetAlarmInfo(camera, ctypes.byref(record))
        return AlarmRecord(camera, record.detectorStatus, bytes(record.rest))

    def set_detector(self, camera: int, on: bool) -> None:
        """Switches the camera's detector at the camera's server."""
        self._check_open()
        _check_camera(camera)
        result = self._lib.KivClient_SetDMCamStatus(camera, bool(on))
        if result != 1:
            raise KivError("KivClient_SetDMCamStatus", result, self._state_of(camera))

    def external_event(self, camera: int, a: bool = False, b: bool = False, c: int = 0,
                       d: int = 0) -> int:
        """Raises an external event at the camera's server; returns the
        server's answer."""
        self._check_open()
        _check_camera(camera)
        result = self._lib.KivClient_SetExternalEvent(camera, bool(a), bool(b), c, d)
        if result == -1:
            raise KivError("KivClient_SetExternalEvent", result, self._state_of(camera))
        return result

    def actions(self) -> list[Action]:
        """The hand-operated actions of all connected servers."""
        self._check_open()
        records = (T_CharArray * _ACTION_ROOM)()
        if self._lib.KivClient_GetHandleActionEnabled(records) != 1:
            return []
        found = []
        for record in records:
            if record.action == 0 and record.head == 0 and not any(record.rest):
                break
            found.append(Action(record.action >> 16, record.action & 0xFFFF, record.head,
                                bytes(record.rest)))
        return found


class Server:
    """One opened server (a slot of the library)."""

    def __init__(self, client: Client, slot: int, host: str, port: int) -> None:
        self._client = client
        self._closed = False
        self.slot = slot
        self.host = host
        self.port = port
        self.data: Optional[ServerData] = None

    @property
    def _lib(self):
        # After its Client closed, the slot may hold another server.
        if self._closed:
            raise ClientClosed(f"kivdll: {self!r} was closed with its Client")
        return self._client._lib

    def __repr__(self):
        return f"Server({self.host}:{self.port}, slot {self.slot})"

    def _fail(self, operation: str, result: int, detail: str = "") -> KivError:
        error = self.last_error()
        if error != 0:
            cause = f"{error_text(error)} ({error})"
            detail = f"{detail}: {cause}" if detail else cause
        return error_for(operation, result, self.state(), detail, error)

    def set_timeouts(self, connect: float = 0, piece: float = 0, request: float = 0) -> None:
        """This server's own time limits in seconds, as Client.set_timeouts
        (0 keeps the current value); they take the place of the
        process-wide ones. Raises ValueError as Client.set_timeouts."""
        _set_timeouts(self._lib, self.slot, connect, piece, request)

    def last_error(self) -> int:
        """The cause of the last failed request on this server: a socket
        error number or a library code (error_text gives the words); 0 after
        a success."""
        return self._lib.KivClient_LastError(self.slot)

    def close(self) -> None:
        """Closes this server's connection and frees its slot; the handle
        refuses further use."""
        if self._closed:
            return
        self._lib.KivClient_CloseServer(self.slot)
        self._closed = True
        if self in self._client._servers:
            self._client._servers.remove(self)

    # ---- connection ----

    def state(self) -> SocketState:
        value = ctypes.c_int()
        self._lib.KivClient_State(ctypes.byref(value), self.slot)
        return SocketState(value.value)

    def wait_connected(self, timeout: float = 5.0) -> None:
        """Waits until the server is connected; raises KivError when the
        connect failed and ConnectTimeout when it is still under way after
        timeout seconds."""
        deadline = _time.monotonic() + timeout
        while True:
            state = self.state()
            if state is SocketState.CONNECTED:
                return
            if state not in (SocketState.CLOSED, SocketState.CONNECTING):
                code = self.last_error() or int(state)
                raise error_for("KivClient_State", int(state), state,
                                f"cannot connect to {self.host}:{self.port}", code)
            if _time.monotonic() >= deadline:
                raise ConnectTimeout("KivClient_State", int(state), state,
                                     f"{self.host}:{self.port} not connected within {timeout} s",
                                     10060)
            _time.sleep(0.02)

    def repair(self) -> None:
        """Reconnects a server that is neither connected nor connecting."""
        self._lib.KivClient_RepairConnection(self.slot)

    def describe(self, tag: bytes | str = b"kivdll") -> ServerData:
        """Asks the server for its description and negotiates the protocol
        version."""
        record = TServerData()
        # An extra block, when the server sends one, is read and dropped.
        version = self._lib.KivClient_DataExN(ctypes.byref(record),
                                              _narrow(tag)[:8].ljust(8, b"\0"), self.slot, None,
                                              0, None)
        if version < 0:
            raise self._fail("KivClient_DataExN", version, "no description")
        self.data = ServerData(self.slot, record.firstCamera, record.lastCamera,
                               record.cameraCount, version, bytes(record.rest))
        return self.data

    # ---- live pictures ----

    def live(self, cameras: Iterable[int]) -> list[LivePicture]:
        """The current pictures of the cameras (global numbers) as
        LivePicture values, in the order the server sent them."""
        cameras = list(cameras)
        if not cameras:
            return []
        for camera in cameras:
            _check_camera(camera)
        with self._client._scratch_lock:
            return self._live(cameras)

    def _live(self, cameras):
        # Room for the records asked for; should the reply hold more, the
        # parts of those come first in the library's buffer.
        records = (TRealCamReqFromServerEX * len(cameras))()
        for i, camera in enumerate(cameras):
            ctypes.memmove(records[i].request, camera.to_bytes(4, "little", signed=True), 4)
        count = ctypes.c_int(len(cameras))
        data = ctypes.POINTER(ctypes.c_ubyte)()
        result = self._lib.KivClient_GetRealSerialAJPG_ExN(
            self.slot, ctypes.byref(count), records, ctypes.sizeof(records), ctypes.byref(data)
        )
        if result < 0 or count.value < 1:
            raise self._fail("KivClient_GetRealSerialAJPG_ExN", result,
                             "refused, failed or no record in the reply")
        address = ctypes.cast(data, ctypes.c_void_p).value or 0
        pictures = []
        offset = 0
        for i in range(min(count.value, len(cameras))):
            record = records[i]
            parts = {}
            for part in _PART_ORDER:
                size = getattr(record, f"size{part}")
                if size > 0:
                    parts[part] = ctypes.string_at(address + offset, size)
                    offset += size
            camera = int.from_bytes(bytes(record.request[:4]), "little", signed=True)
            pictures.append(LivePicture(camera, parts))
        return pictures

    # ---- event journal ----

    def journal_count(self) -> int:
        result = self._lib.KivClient_ProtocolItemCount(self.slot)
        if result < 0:
            raise self._fail("KivClient_ProtocolItemCount", result)
        return result

    def journal_start(self) -> int:
        result = self._lib.KivClient_ProtocolGetStartItem(self.slot)
        if result < 0:
            raise self._fail("KivClient_ProtocolGetStartItem", result)
        return result

    def find_journal_item(self, when: datetime | float, forward: bool = True) -> int:
        """The number of the entry nearest to when in the direction."""
        result = self._lib.KivClient_ProtocolFindItem(self.slot, from_datetime(when), forward)
        if result < 0:
            raise self._fail("KivClient_ProtocolFindItem", result)
        return result

    def journal_entry(self, number: int) -> JournalEntry:
        """Entry number as a JournalEntry: its time (8 bytes) and its text."""
        def read(buffer, room, length):
            item = ctypes.c_int(number)
            return self._lib.KivClient_ProtocolReadN(self.slot, ctypes.byref(item), buffer, room,
                                                     length)

        result, raw = _read_sized(read, _ENTRY_ROOM)
        if result < 0:
            raise self._fail("KivClient_ProtocolReadN", result, f"entry {number}")
        if len(raw) < 8:
            return JournalEntry(number, None, _text(raw))
        when = ctypes.c_double.from_buffer_copy(raw[:8]).value
        return JournalEntry(number, to_datetime(when), _text(raw[8:]))

    def journal(self, last: int = 10) -> list[JournalEntry]:
        """The last entries of the journal, oldest first."""
        count = self.journal_count()
        if count == 0:
            return []
        start = self.journal_start()
        first = start + max(count - last, 0)
        return [self.journal_entry(number) for number in range(first, start + count)]

    def latest_event(self) -> tuple[int, str]:
        """(number, text) of the server's latest event."""
        text = ctypes.create_string_buffer(_EVENT_ROOM)
        result = self._lib.KivClient_GetProtocolEvent(self.slot, text)
        if result < 0:
            raise self._fail("KivClient_GetProtocolEvent", result)
        return result, _text(text.value)

    # ---- configuration and camera set-up ----

    def run_config(self) -> str:
        """The name of the running configuration."""
        room = _NAME_ROOM
        while True:
            # The room counts the terminating NUL.
            text = ctypes.create_string_buffer(room)
            length = ctypes.c_int(0)
            result = self._lib.KivClient_GetRunConfigN(self.slot, text, room, ctypes.byref(length))
            if result < 0:
                raise self._fail("KivClient_GetRunConfigN", result)
            if length.value < room or room >= MAX_PART:
                return _text(text.value)
            room = min(length.value + 1, MAX_PART)

    def _read_named(self, export, name, room):
        raw_name = _narrow(name)

        def read(buffer, size, length):
            return getattr(self._lib, export)(self.slot, raw_name, len(raw_name), buffer, size,
                                              length)

        result, raw = _read_sized(read, room)
        if result < 0:
            raise self._fail(export, result, f"nothing under the name {name!r}")
        return raw

    def _write_named(self, export, name, data):
        raw_name = _narrow(name)
        data = bytes(data)
        result = getattr(self._lib, export)(self.slot, raw_name, len(raw_name), data, len(data))
        if result < 0:
            raise self._fail(export, result, f"writing {name!r}")

    def read_config(self, name: str, room: int = 65536) -> bytes:
        """The named configuration, all of it as the server announced it
        (room is the first guess; a larger one is read again)."""
        return self._read_named("KivClient_ReadConfigN", name, room)

    def read_mask(self, name: str, room: int = 65536) -> bytes:
        return self._read_named("KivClient_ReadMaskN", name, room)

    def write_config(self, name: str, data: bytes) -> None:
        self._write_named("KivClient_WriteConfig", name, data)

    def write_mask(self, name: str, data: bytes) -> None:
        self._write_named("KivClient_WriteMask", name, data)

    def delete_config(self, name: str) -> None:
        raw_name = _narrow(name)
        result = self._lib.KivClient_DeleteConfig(self.slot, raw_name, len(raw_name))
        if result < 0:
            raise self._fail("KivClient_DeleteConfig", result, f"deleting {name!r}")

    def camera_name(self, camera: int) -> str:
        """The camera's name ("" when the server has none)."""
        _check_camera(camera)

        def read(buffer, room, length):
            return self._lib.KivClient_ReadCamNameN(self.slot, camera, buffer, room, length)

        result, raw = _read_sized(read, _NAME_ROOM)
        if result < 0:
            raise self._fail("KivClient_ReadCamNameN", result, f"camera {camera}")
        return _text(raw)

    # ---- camera control and operator actions ----

    def camera_control(self, camera: int, function: int, params: bytes = b"") -> int:
        """Runs camera-control function (the server's number) with up to 16
        parameter bytes; returns the server's answer."""
        _check_camera(camera)
        params = bytes(params)
        if len(params) > 16:
            raise ValueError("at most 16 parameter bytes")
        block = (ctypes.c_ubyte * 16).from_buffer_copy(params.ljust(16, b"\0"))
        result = self._lib.KivClient_KivCamTele(self.slot, camera, function, block)
        if result == 0 and self.state() is not SocketState.CONNECTED:
            raise self._fail("KivClient_KivCamTele", result, "no server reached")
        return result

    def switch_console(self, camera: int) -> int:
        """Shows the camera on the server's external console."""
        _check_camera(camera)
        result = self._lib.KivClient_ExtPultSwitchCam(self.slot, camera)
        if result == -1:
            raise self._fail("KivClient_ExtPultSwitchCam", result)
        return result

    def run_action(self, number: int) -> None:
        """Runs the server's action number (the low 16 bits of Action)."""
        result = self._lib.KivClient_Action(self.slot, number)
        if result != 1:
            raise self._fail("KivClient_Action", result, f"action {number}")

    # ---- status ----

    def dio_status(self) -> bytes:
        """The digital input/output status block (3088 bytes)."""
        info = TNetDIOinfo()
        result = self._lib.KivClient_GetDGIOStatus(self.slot, ctypes.byref(info))
        if result == 0:
            raise self._fail("KivClient_GetDGIOStatus", result, "needs protocol version 702")
        if result != 1:
            raise self._fail("KivClient_GetDGIOStatus", result)
        return bytes(info.data)


def _is_dotted(host):
    parts = host.split(".")
    return len(parts) == 4 and all(p.isdigit() and 0 <= int(p) <= 255 for p in parts)
