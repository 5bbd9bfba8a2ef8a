"""kivdll: the KivDll client library of the video servers, from Python.

    import kivdll
    with kivdll.Client() as client:
        server = client.connect("127.0.0.1", 5001)
        for picture in server.live([1, 2]):
            print(picture.camera, {part: len(data) for part, data in picture.parts.items()})

Pure ctypes over libKivDll.so.1 (or the library named by KIVDLL_LIBRARY).
"""

from .client import CAMERAS, DEFAULT_PORT, Client, Server
from .errors import ClientClosed, ClientInUse, ConnectTimeout, KivError, LibraryNotFound
from .records import HEADER_SIZES, RECORDS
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

__version__ = "1.0.0"

__all__ = [
    "Action",
    "AlarmRecord",
    "CAMERAS",
    "Client",
    "ClientClosed",
    "ClientInUse",
    "ConnectTimeout",
    "DEFAULT_PORT",
    "Frame",
    "HEADER_SIZES",
    "JournalEntry",
    "KivError",
    "LibraryNotFound",
    "LivePicture",
    "Poll",
    "RECORDS",
    "Server",
    "ServerData",
    "SocketState",
    "error_text",
]
