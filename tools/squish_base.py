"""Writes a Squish message base in the public Squish format: the .SQD data
file (a 256-byte base header, then one frame per message: frame header,
XMSG header, control info, text), the .SQI index (offset, message id and
hash of the addressee per message) and an empty .SQL lastread file.

Debian has no Squish software, so the sample setup writes its Squish bases
with this; no test reads them with anything else."""

import struct
import time

BASE_HEADER = 256
FRAME_HEADER = 28
XMSG = 238
FRAME_ID = 0xAFAE4453


def squish_hash(name):
    """The index hash of the addressee's name, lower-cased."""
    h = 0
    for c in name.lower().encode("latin-1"):
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h = (h | (g >> 24)) & 0xFFFFFFFF
            h |= g
    return h & 0x7FFFFFFF


def _dos_stamp(t):
    lt = time.gmtime(t)
    date = ((lt.tm_year - 1980) << 9) | (lt.tm_mon << 5) | lt.tm_mday
    clock = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return struct.pack("<HH", date, clock)


def _xmsg(sender, to, subject, when, umsgid):
    def field(text, size):
        return text.encode("latin-1")[:size - 1].ljust(size, b"\0")

    stamp = _dos_stamp(when)
    ftsc = time.strftime("%d %b %y  %H:%M:%S", time.gmtime(when)).encode()
    head = (struct.pack("<I", 0) + field(sender, 36) + field(to, 36) + field(subject, 72)
            + struct.pack("<4H", 2, 1, 1, 0) + struct.pack("<4H", 2, 1, 1, 0)
            + stamp + stamp + struct.pack("<h", 0) + struct.pack("<I", 0)
            + b"\0" * 36 + struct.pack("<I", umsgid) + ftsc.ljust(20, b"\0"))
    assert len(head) == XMSG
    return head


def write_base(base, messages, when=None):
    """base: path without extension, its extensions upper-cased; messages:
    (from, to, subject, body)."""
    when = int(time.time()) if when is None else when
    bodies, starts, index = [], [], []
    offset = BASE_HEADER
    for n, (sender, to, subject, text) in enumerate(messages, 1):
        control = b"\x01MSGID: 2:1/1 %08x\0" % (when + n)
        text = text.replace("\n", "\r").encode("latin-1") + b"\r\0"
        bodies.append((control, _xmsg(sender, to, subject, when, n) + control + text))
        starts.append(offset)
        index.append(struct.pack("<III", offset, n, squish_hash(to)))
        offset += FRAME_HEADER + len(bodies[-1][1])
    data = bytearray()
    for i, (control, body) in enumerate(bodies):
        nxt = starts[i + 1] if i + 1 < len(starts) else 0
        prv = starts[i - 1] if i else 0
        data += struct.pack("<IIIIIIHH", FRAME_ID, nxt, prv, len(body), len(body),
                            len(control), 0, 0) + body
    count = len(messages)
    header = struct.pack("<HHIIIII", BASE_HEADER, 0, count, count, 0, 0, count + 1)
    header += base.rsplit("/", 1)[-1].encode("latin-1")[:79].ljust(80, b"\0")
    header += struct.pack("<IIIIIIHH", starts[0] if starts else 0, starts[-1] if starts else 0,
                          0, 0, offset, 0, 0, FRAME_HEADER)
    with open(base + ".SQD", "wb") as f:
        f.write(header.ljust(BASE_HEADER, b"\0") + data)
    with open(base + ".SQI", "wb") as f:
        f.write(b"".join(index))
    open(base + ".SQL", "wb").close()
