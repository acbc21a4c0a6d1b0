"""Writes a JAM message base in the public JAM format: the .JHR (a
1024-byte base header, then per message a 76-byte header and its
subfields: sender, addressee, subject), the .JDX index (CRC of the
addressee in lower case and header offset per message), the .JDT texts
and an empty .JLR lastread file."""

import struct
import time
import zlib

FIXED_HEADER = 1024
SENDER, RECEIVER, SUBJECT = 2, 3, 6


def jam_crc(text):
    """JAM's CRC-32 of a name in lower case: no final inversion."""
    return zlib.crc32(text.lower().encode("latin-1")) ^ 0xFFFFFFFF


def _subfield(kind, text):
    data = text.encode("latin-1")
    return struct.pack("<HHI", kind, 0, len(data)) + data


def write_base(base, messages, when=None, ext=(".JHR", ".JDX", ".JDT", ".JLR")):
    """base: path without extension; messages: (from, to, subject, body)."""
    when = int(time.time()) if when is None else when
    headers, index, texts = bytearray(), bytearray(), bytearray()
    for n, (sender, to, subject, body) in enumerate(messages, 1):
        fields = _subfield(SENDER, sender) + _subfield(RECEIVER, to) + _subfield(SUBJECT, subject)
        text = body.replace("\n", "\r").encode("latin-1") + b"\r"
        index += struct.pack("<II", jam_crc(to), FIXED_HEADER + len(headers))
        headers += b"JAM\0" + struct.pack(
            "<HHIIIIIIIIIIIIIIIII", 1, 0, len(fields), 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0,
            when, when, when, n, 0, 0, len(texts), len(text), 0xFFFFFFFF, 0) + fields
        texts += text
    fixed = b"JAM\0" + struct.pack("<IIIII", when, len(messages), len(messages), 0xFFFFFFFF, 1)
    for e, data in zip(ext, (fixed.ljust(FIXED_HEADER, b"\0") + headers, index, texts, b"")):
        with open(base + e, "wb") as f:
            f.write(data)
