"""Loading libKivDll.so.1 and the prototypes of its exports.

The library is looked for, in order: the path in the environment variable
KIVDLL_LIBRARY; the soname libKivDll.so.1 through the system's loader; the
library installed beside this package by the same installation.
"""

import ctypes
import os

from . import _location
from .errors import LibraryNotFound
from .records import (
    T_CharArray,
    TCamAlarmData,
    TNetDIOinfo,
    TRealCamReqFromServerEX,
    TServerData,
)

SONAME = "libKivDll.so.1"

_i = ctypes.c_int
_ip = ctypes.POINTER(ctypes.c_int)
_d = ctypes.c_double
_dp = ctypes.POINTER(ctypes.c_double)
_b = ctypes.c_bool
_bp = ctypes.POINTER(ctypes.c_bool)
_s = ctypes.c_char_p
_v = ctypes.c_void_p
_vp = ctypes.POINTER(ctypes.c_void_p)
_ub = ctypes.POINTER(ctypes.c_ubyte)

# Name: (result type, argument types).
PROTOTYPES = {
    "KivClient_State": (_i, [_ip, _i]),
    "KivClient_StrError": (_s, [_i]),
    "KivClient_Version": (_s, []),
    "KivClient_LastError": (_i, [_i]),
    "KivClient_SetTimeouts": (_i, [_i, _i]),
    "KivClient_SetTimeoutsEx": (_i, [_i, _i, _i, _i]),
    "KivClient_CloseServer": (_i, [_i]),
    "KivClient_OpenServerEx": (_i, [_s, _s, _i, _i, _i, ctypes.c_ushort]),
    "KivClient_RepairConnection": (_i, [_i]),
    "KivClient_CloseAll": (_i, []),
    "KivClient_DataExN": (_i, [ctypes.POINTER(TServerData), _s, _i, _v, _i, _ip]),
    "KivClient_GetRealSerialAJPG_ExN": (
        _i,
        [_i, _ip, ctypes.POINTER(TRealCamReqFromServerEX), _i, ctypes.POINTER(_ub)],
    ),
    "KivClient_Arch_Open": (_i, [_i]),
    "KivClient_Arch_Close": (_i, [_i]),
    "KivClient_Arch_GetCurrent": (_d, [_i]),
    "KivClient_Arch_GetInfo": (_i, [_i, _dp, _dp]),
    "KivClient_Arch_FindData": (_i, [_i, _d, _b]),
    "KivClient_Arch_ReadNextAJPGAlloc": (_i, [_i, _i, _ip, _bp, _ip, _dp, _vp, _ip, _vp, _ip]),
    "KivClient_Arch_ReadPrevAJPGAlloc": (_i, [_i, _i, _ip, _bp, _ip, _dp, _vp, _ip, _vp, _ip]),
    "KivClient_ProtocolItemCount": (_i, [_i]),
    "KivClient_ProtocolGetStartItem": (_i, [_i]),
    "KivClient_ProtocolFindItem": (_i, [_i, _d, _b]),
    "KivClient_ProtocolReadN": (_i, [_i, _ip, _v, _i, _ip]),
    "KivClient_GetProtocolEvent": (_i, [_i, _s]),
    "KivClient_GetRunConfigN": (_i, [_i, _s, _i, _ip]),
    "KivClient_ReadConfigN": (_i, [_i, _s, _i, _v, _i, _ip]),
    "KivClient_ReadMaskN": (_i, [_i, _s, _i, _v, _i, _ip]),
    "KivClient_WriteConfig": (_i, [_i, _s, _i, _v, _i]),
    "KivClient_WriteMask": (_i, [_i, _s, _i, _v, _i]),
    "KivClient_DeleteConfig": (_i, [_i, _s, _i]),
    "KivClient_ReadCamNameN": (_i, [_i, _i, _v, _i, _ip]),
    "KivClient_KivCamTele": (_i, [_i, _i, ctypes.c_int32, _ub]),
    "KivClient_ExtPultSwitchCam": (_i, [_i, _i]),
    "KivClient_Action": (_i, [_i, _i]),
    "KivClient_GetHandleActionEnabled": (_i, [ctypes.POINTER(T_CharArray)]),
    "KivClient_WD_Ex": (_i, [_ip, _ip, _dp]),
    "KivClient_GetAlarmInfo": (_i, [_i, ctypes.POINTER(TCamAlarmData)]),
    "KivClient_SetDMCamStatus": (_i, [_i, _b]),
    "KivClient_GetDGIOStatus": (_i, [_i, ctypes.POINTER(TNetDIOinfo)]),
    "KivClient_SetExternalEvent": (_i, [_i, _b, _b, _i, _i]),
}


def _candidates():
    path = os.environ.get("KIVDLL_LIBRARY")
    if path:
        return [path]
    found = [SONAME]
    if _location.LIBRARY_RELATIVE:
        here = os.path.dirname(os.path.abspath(__file__))
        found.append(os.path.normpath(os.path.join(here, _location.LIBRARY_RELATIVE)))
    return found


# The loaded library by the places it was looked for.
_loaded = {}


def load():
    """Loads the library and declares the prototypes (once for the same
    places); raises LibraryNotFound with every place tried."""
    candidates = tuple(_candidates())
    if candidates not in _loaded:
        _loaded[candidates] = _load(candidates)
    return _loaded[candidates]


def _load(candidates):
    errors = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(f"{candidate}: {error}")
            continue
        for name, (result, arguments) in PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        return library
    raise LibraryNotFound(
        "kivdll: cannot load the KivDll library (set KIVDLL_LIBRARY to its path): "
        + "; ".join(errors)
    )
