"""Where an installation put libKivDll.so.1, relative to this folder; None
when the package was not installed together with the library."""

LIBRARY_RELATIVE = None
