"""Exceptions of the kivdll package."""


class KivError(Exception):
    """A library export failed.

    operation: the export's name; result: what it returned; state: the
    SocketState of the server concerned at the time (None when no single
    server was concerned).
    """

    def __init__(self, operation, result, state=None, detail=""):
        self.operation = operation
        self.result = result
        self.state = state
        text = f"{operation} failed with {result}"
        if state is not None:
            text += f"; server {state.text}"
        if detail:
            text += f": {detail}"
        super().__init__(text)


class ConnectTimeout(KivError):
    """A server was not connected within the time-out."""


class ClientClosed(RuntimeError):
    """A Server was used after its Client was closed: its slot may belong to
    another server by now."""


class ClientInUse(RuntimeError):
    """A second Client was made while one is open: the library keeps one
    table of servers per process, which the open Client owns."""


class LibraryNotFound(OSError):
    """libKivDll.so.1 could not be loaded."""
