"""kivdll: the KivDll client library of the video servers, from Python.

    import kivdll
    with kivdll.Client() as client:
        server = client.connect("127.0.0.1", 5001)
        for picture in server.live([1, 2]):
            print(picture.camera, {part: len(data) for part, data in picture.parts.items()})

Pure ctypes over libKivDll.so.1 (or the library named by KIVDLL_LIBRARY).
"""

from .client import CAMERAS, DEFAULT_PORT, Client, Server
from .errors import (
    ClientClosed,
    ClientInUse,
    ConnectTimeout,
    KivConnectionError,
    KivError,
    KivTimeout,
    LibraryNotFound,
)
from .records import HEADER_SIZES, RECORDS
from . import types as _types
from .types import *  # noqa: F403 (the names of types.__all__)

__version__ = "1.1.0"

__all__ = [
    "CAMERAS",
    "Client",
    "ClientClosed",
    "ClientInUse",
    "ConnectTimeout",
    "DEFAULT_PORT",
    "HEADER_SIZES",
    "KivConnectionError",
    "KivError",
    "KivTimeout",
    "LibraryNotFound",
    "RECORDS",
    "Server",
]
__all__ += _types.__all__
