#!/usr/bin/env python3
"""Seed inputs for command_replies_fuzzer, built from the reply structure.

Random byte strings rarely describe a reply that a command takes whole: the
header words must agree with the parts that follow, live records need the
record size of the asking server, archive reads need a server that offers
frames. This script writes inputs in the target's own input format (see
fuzz_input.h, command_replies_fuzzer.cpp and replies.cpp) that choose the
structured replies without corruption, with small parts and header words
the commands look at, for every command and for sequences of commands
(archive open, info, find, reads in both directions and both forms, close).
The fuzzer then mutates them from there.

    fuzz/make_seeds.py OUTDIR [COUNT_PER_COMMAND]

The output depends only on the arguments (a fixed random seed). File names
are the SHA-1 of the contents, as libFuzzer names its inputs.
"""
import hashlib
import os
import random
import struct
import sys

COMMANDS = 70
MAX_SERVERS = 3
SERVER_BLOCK = 32
STEP_BLOCK = 40
REPLY_BLOCK = 96
VERSION_OFFER = 1276192
EVENT_MARKER = 1279828
MARKERS = [VERSION_OFFER, EVENT_MARKER, -1, 702, 1]
TIMES = [0.0, 1.0, 45000.5, 46000.25, 99999.0, -1.0, 1e-9, 1e300, -1e300, 0.5]
SHORT_RECORD = 48
LONG_RECORD = 72
LIVE_PART_ORDER = [36, 40, 20, 16, 44, 64]
# sizeof T_CharArray, TCamAlarmData and TServerData (packed, KivDll.h).
ACTION_RECORD = 264
ALARM_RECORD = 40
SERVER_DATA = 152

# Header words that announce parts, by command: (offset, unit, repeat, counts).
# A command's number is its place in KIV_FUZZ_COMMANDS (command_replies_fuzzer.cpp).
SHAPES = {}


def _shapes(action_record, alarm_record, server_data):
    s = {}
    for c in (0, 1, 58, 59):
        s[c] = "live"
    s[2] = [(24, 1, 1, False), (32, 1, 1, False), (28, 1, 1, False), (36, 1, 3, False)]
    for c in (7, 8, 9, 10):
        s[c] = [(44, 1, 1, False), (40, 1, 1, False)]
    for c in (14, 15, 16, 17, 18, 19, 20, 24, 26, 29, 33, 35, 55, 56, 61, 62, 63, 64, 65,
              66, 67):
        s[c] = [(24, 1, 1, False)]
    s[27] = [(o, 1, 1, False) for o in (24, 28, 32, 36, 40, 44)]
    s[42] = [(24, action_record, 1, True)]
    s[44] = s[45] = [(52, alarm_record, 1, True)]
    s[48] = s[60] = [(24, 1, 1, False), (36, 1, 1, False)]
    s[49] = [(32, 1, 1, False)]
    for c in (53, 54, 57):
        s[c] = [(24, server_data // 4, 1, False), (32, 1, 1, False)]
    return s


def in_range(lo, hi, value):
    """The bytes FuzzInput::InRange(lo, hi) decodes as value."""
    span = hi - lo
    if span <= 0:
        return b""
    assert lo <= value <= hi, (lo, hi, value)
    n, covered = 0, 0
    while covered < span:
        n += 1
        covered = (covered << 8) | 0xFF
    return (value - lo).to_bytes(n, "big")


def any_i32(v):
    return in_range(-(1 << 31), (1 << 31) - 1, v)


def boolean(v):
    return bytes([1 if v else 0])


def time_value(t):
    if t in TIMES:
        return in_range(0, 7, 1) + in_range(0, len(TIMES) - 1, TIMES.index(t))
    return in_range(0, 7, 0) + struct.pack(">d", t)


def word(v):
    """PlausibleWord's bytes for v."""
    if v == 0:
        return in_range(0, 15, 0)
    if -2 <= v <= 16:
        return in_range(0, 15, 5) + in_range(-2, 16, v)
    if v in MARKERS:
        return in_range(0, 15, 9) + in_range(0, len(MARKERS) - 1, MARKERS.index(v))
    return in_range(0, 15, 12) + any_i32(v)


def block(content, size):
    assert len(content) <= size, (len(content), size)
    return content + bytes(size - len(content))


class Server:
    def __init__(self, rnd, v702, first, count, has_data, candidate):
        self.v702 = v702
        self.first = first
        self.count = count
        self.has_data = has_data
        self.candidate = candidate

    def encode(self):
        b = boolean(not self.v702)
        b += in_range(0, 3, 1)  # preset version 702
        b += in_range(0, 15, 0) + in_range(0, 2100, self.first)
        b += in_range(0, 64, self.count - 1) + in_range(0, 15, 0)
        b += in_range(0, 15, 0)  # camera count from the range
        b += in_range(0, 3, 1)  # no rate limit
        b += in_range(0, 1 << 20, 0)
        b += in_range(0, 2000, 0)
        for kind in range(4):
            b += boolean(not self.has_data[kind]) + time_value(self.candidate[kind])
        return block(b, SERVER_BLOCK)


def step_block(command, index_choice=0, camera_offset=0, room=4096, kind=0, value=1, t=1.0,
               flag=True, len2=4096, len3=4096, count=1, null_arg=-1, down=None):
    b = in_range(0, COMMANDS - 1, command)
    b += in_range(0, MAX_SERVERS + 1, index_choice)
    b += in_range(0, 3, 0) + in_range(0, 3, camera_offset)
    b += in_range(-2, 4096, room)
    b += in_range(-1, 4, kind)
    b += any_i32(value)
    b += time_value(t)
    b += boolean(flag)
    b += in_range(-2, 4096, len2) + in_range(-2, 4096, len3)
    b += in_range(-1, 8, count)
    if null_arg < 0:
        b += in_range(0, 7, 1)
    else:
        b += in_range(0, 7, 0) + in_range(0, 7, null_arg)
    if command >= 69:
        b += boolean(True) + in_range(-1, 2, 1) + boolean(True)
    # The last byte: a server not connected during the step (slot down + 1).
    link = 0 if down is None else 0xF0 | (down & 3) | (4 if rnd_closed(down) else 0)
    return block(b, STEP_BLOCK - 1) + bytes([link])


def rnd_closed(down):
    return down >= 4


# Sizes a hostile server announces, as replies.cpp lists them.
HOSTILE = [64 << 20, (64 << 20) + 1, 2**31 - 1, -2**31, -1, -80, 0, 60 << 20]


def reply(rnd, command, stride, words=None, time=1.0, camera=0, records=None, hostile=None):
    """A structured reply (no corruption) and the payload bytes after its block.

    words: header words 24..52 by offset; the announcing ones are set from the
    parts. records: for live replies, a list of part-size lists per record."""
    words = dict(words or {})
    shape = SHAPES.get(command, [])
    c = in_range(0, 15, rnd.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]))
    c += struct.pack(">I", 0) + struct.pack(">H", 0)  # magic and command are fixed
    c += boolean(rnd.random() < 0.7)  # version 702
    c += word(camera)
    c += time_value(time) + time_value(rnd.choice(TIMES)) + time_value(rnd.choice(TIMES))
    for offset in range(24, 56, 4):
        c += word(words.get(offset, 0))
    payload = b""
    more = b""  # bytes the input gives after the block
    if shape == "live":
        records = records if records is not None else []
        c += boolean(stride == SHORT_RECORD)
        c += in_range(0, 4, len(records))
        heads = []
        pictures = b""
        for sizes in records:
            head = bytearray(rnd.getrandbits(8) for _ in range(stride))
            heads.append(head)
            for offset, size in zip(LIVE_PART_ORDER, sizes):
                if offset + 4 > stride:
                    continue
                if size == 0:
                    c += in_range(0, 7, 0)
                elif 0 < size <= 64:
                    c += in_range(0, 7, 1) + in_range(1, 64, size)
                elif -2 <= size < 0:
                    c += in_range(0, 7, 5) + in_range(-2, 0, size)
                else:  # the record's own bytes hold the size
                    c += in_range(0, 7, 6)
                    head[offset:offset + 4] = struct.pack("<i", size)
                if 0 < size <= 64:
                    pictures += bytes(rnd.getrandbits(8) for _ in range(size))
        more += b"".join(heads) + pictures
    elif shape:
        for offset, unit, repeat, counts in shape:
            if unit > 1:
                n = rnd.choice([1, 1, 2, 3, 4]) if rnd.random() < 0.9 else 0
                c += in_range(0, 4, n)
            else:
                n = rnd.choice([0, 1, 2, 4, 8, 16, 33, 64, 100]) if rnd.random() < 0.9 else 0
                c += in_range(0, 1024, n)
            for _ in range(repeat):
                more += bytes(rnd.getrandbits(8) for _ in range(n * unit))
    if hostile is None:
        c += in_range(0, 7, 0)  # no corruption
    else:
        # One announcing word gets a hostile size: hostile = (slot, size).
        announcing = [12, 24] if shape == "live" else [o for o, _, _, _ in (shape or [])]
        slot, size = hostile
        c += in_range(0, 7, 4)
        if announcing:
            c += in_range(0, 3, 1) + in_range(0, len(announcing) - 1, slot % len(announcing))
        else:
            c += in_range(0, 8, slot % 9)
        c += in_range(0, len(HOSTILE) - 1, HOSTILE.index(size))
    return block(c, REPLY_BLOCK) + more


def plausible_words(rnd, command):
    """Header words a command looks at, picked among values that matter."""
    pick = [0, 1, 2, -1, 702, VERSION_OFFER, EVENT_MARKER, 5, 16]
    words = {}
    for offset in range(24, 56, 4):
        r = rnd.random()
        if r < 0.45:
            words[offset] = 0
        elif r < 0.9:
            words[offset] = rnd.choice(pick)
        else:
            words[offset] = rnd.randint(-3, 100000)
    if command in (53, 54, 57) and words.get(40) == VERSION_OFFER and rnd.random() < 0.5:
        words[40] = 0
    return words


def live_records(rnd, n):
    recs = []
    for _ in range(n):
        sizes = [rnd.choice([0, 0, 1, 4, 17, 64, -1]) for _ in LIVE_PART_ORDER]
        if rnd.random() < 0.3:  # one part too large, or negative past -2
            sizes[rnd.randrange(len(sizes))] = rnd.choice(
                [65 << 20, 2**31 - 1, 100, 40 << 20, -5, -2**31])
        recs.append(sizes)
    return recs


def make_input(rnd, steps, servers):
    """steps: list of (command, step kwargs, per-server reply kwargs list or None)."""
    b = in_range(1, MAX_SERVERS, len(servers))
    for s in servers:
        b += s.encode()
    b += in_range(1, 6, len(steps))
    for command, kwargs, replies in steps:
        b += step_block(command, **kwargs)
        for i, s in enumerate(servers):
            r = replies[i] if replies else {}
            stride = LONG_RECORD if (command in (0, 58) and s.v702) else SHORT_RECORD
            words = r.get("words")
            if words is None:
                words = plausible_words(rnd, command)
            b += reply(rnd, command, stride, words=words, time=r.get("time", 1.0),
                       camera=r.get("camera", 0), records=r.get("records"),
                       hostile=r.get("hostile"))
            if command in (53, 54, 57) and words.get(40) == VERSION_OFFER:
                b += reply(rnd, command, stride, words=plausible_words(rnd, command))
    return b


def random_servers(rnd, n=None):
    n = n or rnd.choice([1, 1, 2, 3])
    out = []
    for _ in range(n):
        first = rnd.choice([0, 0, 1, 16, 100, 2000])
        out.append(Server(rnd, rnd.random() < 0.7, first, rnd.choice([1, 4, 16, 64]),
                          [rnd.random() < 0.8 for _ in range(4)],
                          [rnd.choice([1.0, 45000.5, 46000.25, 0.5]) for _ in range(4)]))
    return out


def single_command(rnd, command):
    servers = random_servers(rnd)
    kwargs = dict(index_choice=rnd.choice([0, 0, 1, 2]), camera_offset=rnd.randint(0, 3),
                  room=rnd.choice([4096, 4096, 16, 64, 0, 1, 72, 144, 300]),
                  kind=rnd.choice([0, 1, 2, 3, -1]), value=rnd.choice([0, 1, 2, 5, -1]),
                  t=rnd.choice([1.0, 45000.5, 99999.0, 0.0]), flag=rnd.random() < 0.7,
                  len2=rnd.choice([4096, 64, 0, 8]), len3=rnd.choice([4096, 64, 0]),
                  count=rnd.choice([1, 2, 4, 0]),
                  null_arg=rnd.choice([-1] * 6 + list(range(8))),
                  down=rnd.choice([None] * 6 + [0, 1, 2, 4]))
    replies = []
    for s in servers:
        r = {}
        if command in (0, 1, 58, 59):
            n = rnd.choice([1, 1, 2, 3, 4])
            r["records"] = live_records(rnd, n)
            r["words"] = {28: rnd.choice([0, 0, -1]), 52: rnd.choice([0, 1, 5])}
            kwargs["count"] = n
            kwargs["room"] = rnd.choice([4096, n * LONG_RECORD, n * SHORT_RECORD])
        if command in (44, 45):
            r["camera"] = rnd.choice([0, 1, 5, -1, 2047])
        if rnd.random() < 0.25:
            r["hostile"] = (rnd.randrange(9), rnd.choice(HOSTILE))
        replies.append(r)
    extra = []
    if command in (0, 1, 58, 59, 44, 45, 7, 8, 9, 10) and rnd.random() < 0.5:
        # Twice in a row, so state from the first run meets the second.
        extra = [(command, kwargs, replies)]
    return make_input(rnd, [(command, kwargs, replies)] + extra, servers)


def archive_sequence(rnd):
    servers = random_servers(rnd, rnd.choice([1, 2, 3]))
    kind = rnd.randint(0, 3)
    steps = []
    forward = rnd.random() < 0.5

    def each(words_fn, time=1.0):
        out = []
        for _ in servers:
            r = {"words": words_fn(), "time": time}
            if rnd.random() < 0.2:
                r["hostile"] = (rnd.randrange(9), rnd.choice(HOSTILE))
            out.append(r)
        return out

    ops = [3, 5, 6] + [rnd.choice([7, 8, 9, 10]) for _ in range(rnd.randint(2, 3))]
    if rnd.random() < 0.3:
        ops[-1] = 4
    for op in ops:
        kw = dict(kind=kind, flag=forward, down=rnd.choice([None] * 8 + [0, 1, 5]), t=rnd.choice([45000.5, 1.0, 46000.25]),
                  room=rnd.choice([4096, 16, 0, 64]), len2=rnd.choice([4096, 8, 0]),
                  value=rnd.choice([0, 1]))
        if op == 3:
            rep = each(lambda: {24: 1})
        elif op == 5:
            rep = each(lambda: {})
        elif op == 6:
            rep = each(lambda: {24: rnd.choice([0, 1, 5, -1])}, rnd.choice([45000.5, 46000.25]))
        elif op == 4:
            rep = each(lambda: {})
        else:
            rep = each(lambda: {24: rnd.choice([1, 1, 0]), 32: rnd.choice([0, 3]),
                                36: rnd.choice([0, 7])},
                       rnd.choice([45000.5, 46000.25, 1.0]))
        steps.append((op, kw, rep))
    return make_input(rnd, steps[:6], servers)


def mixed_sequence(rnd):
    servers = random_servers(rnd)
    steps = []
    for _ in range(rnd.randint(2, 4)):
        command = rnd.randrange(COMMANDS)
        kw = dict(kind=rnd.randint(-1, 4), room=rnd.choice([4096, 16, 0]),
                  count=rnd.choice([0, 1, 2]))
        rep = None
        if command in (0, 1, 58, 59):
            rep = [{"records": live_records(rnd, 1), "words": {}} for _ in servers]
            kw["count"] = 1
        steps.append((command, kw, rep))
    return make_input(rnd, steps, servers)


def main():
    global SHAPES
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    per_command = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    SHAPES = _shapes(ACTION_RECORD, ALARM_RECORD, SERVER_DATA)
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(20261216)
    inputs = []
    for command in range(COMMANDS):
        for _ in range(per_command):
            inputs.append(single_command(rnd, command))
    for _ in range(per_command * 10):
        inputs.append(archive_sequence(rnd))
    for _ in range(per_command * 5):
        inputs.append(mixed_sequence(rnd))
    written = 0
    for data in inputs:
        name = hashlib.sha1(data).hexdigest()
        path = os.path.join(out, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
            written += 1
    print(f"{written} inputs in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
