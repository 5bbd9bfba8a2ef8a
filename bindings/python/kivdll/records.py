"""The packed little-endian records of KivDll.h, declared once.

Each layout is checked at import against the size the C header asserts; the
test suite also compiles a C program against the header and compares.
"""

import ctypes

# Bytes the library accepts for one announced part (KIVDLL_MAX_PART).
MAX_PART = 64 * 1024 * 1024


class _Packed(ctypes.LittleEndianStructure):
    _pack_ = 1


class TServerData(_Packed):
    _fields_ = [
        ("firstCamera", ctypes.c_int32),
        ("lastCamera", ctypes.c_int32),
        ("cameraCount", ctypes.c_int32),
        ("rest", ctypes.c_ubyte * 140),
    ]


class MessageHeader(_Packed):
    _fields_ = [
        ("magic", ctypes.c_uint32),
        ("length", ctypes.c_int32),
        ("command", ctypes.c_uint16),
        ("version", ctypes.c_uint16),
        ("camera", ctypes.c_int32),
        ("time", ctypes.c_double),
        ("word24", ctypes.c_int32),
        ("word28", ctypes.c_int32),
        ("word32", ctypes.c_int32),
        ("word36", ctypes.c_int32),
        ("word40", ctypes.c_int32),
        ("word44", ctypes.c_int32),
        ("word48", ctypes.c_int32),
        ("word52", ctypes.c_int32),
        ("time56", ctypes.c_double),
        ("time64", ctypes.c_double),
        ("tag", ctypes.c_char * 8),
    ]


_SHORT_LIVE_FIELDS = [
    ("request", ctypes.c_ubyte * 16),
    ("size16", ctypes.c_int32),
    ("size20", ctypes.c_int32),
    ("report", ctypes.c_ubyte * 12),
    ("size36", ctypes.c_int32),
    ("size40", ctypes.c_int32),
    ("size44", ctypes.c_int32),
]


class TRealCamReqFromServer(_Packed):
    _fields_ = _SHORT_LIVE_FIELDS


class TRealCamReqFromServerEX(_Packed):
    _fields_ = _SHORT_LIVE_FIELDS + [
        ("more", ctypes.c_ubyte * 16),
        ("size64", ctypes.c_int32),
        ("tail", ctypes.c_ubyte * 4),
    ]


class TCamAlarmData(_Packed):
    _fields_ = [("detectorStatus", ctypes.c_ubyte), ("rest", ctypes.c_ubyte * 39)]


class TNetDIOinfo(_Packed):
    _fields_ = [("data", ctypes.c_ubyte * 3088)]


class T_CharArray(_Packed):
    _fields_ = [
        ("head", ctypes.c_int32),
        ("action", ctypes.c_int32),
        ("rest", ctypes.c_ubyte * 256),
    ]


# The sizes KivDll.h asserts for its records.
HEADER_SIZES = {
    "TServerData": 152,
    "MessageHeader": 80,
    "TRealCamReqFromServer": 48,
    "TRealCamReqFromServerEX": 72,
    "TCamAlarmData": 40,
    "TNetDIOinfo": 3088,
    "T_CharArray": 264,
}

RECORDS = {
    "TServerData": TServerData,
    "MessageHeader": MessageHeader,
    "TRealCamReqFromServer": TRealCamReqFromServer,
    "TRealCamReqFromServerEX": TRealCamReqFromServerEX,
    "TCamAlarmData": TCamAlarmData,
    "TNetDIOinfo": TNetDIOinfo,
    "T_CharArray": T_CharArray,
}


def _check_sizes():
    for name, size in HEADER_SIZES.items():
        actual = ctypes.sizeof(RECORDS[name])
        if actual != size:
            raise ImportError(f"kivdll: {name} is {actual} bytes here, KivDll.h says {size}")


_check_sizes()
