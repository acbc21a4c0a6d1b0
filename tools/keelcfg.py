"""Builds keelpost.cfg files from a compact description, and reads back
the areas of one. Bytes the program must not touch are filled with a
pattern, so that a test sees any change to them."""

import struct

HEADER_SIZE = 4644
RECORD_SIZE = 190
JAM, SQUISH = 3, 2


def pattern(length, seed):
    return bytes((seed + 7 * i) % 251 for i in range(length))


def area(name, path, base_type=JAM, group=0, after_nul=b"", record_size=RECORD_SIZE):
    """One area record. name and path are bytes or str (latin-1); a path of
    56 bytes fills its field with no NUL, likewise a name of 52."""
    if isinstance(name, str):
        name = name.encode("latin-1")
    if isinstance(path, str):
        path = path.encode("latin-1")
    rec = bytearray(pattern(record_size, len(name) + 3))
    name_field = (name + b"\0")[:52]
    rec[0:len(name_field)] = name_field
    rec[61] = group
    struct.pack_into("<H", rec, 62, base_type)
    path_field = (path + b"\0" + after_nul)[:56]
    rec[82:82 + len(path_field)] = path_field
    return bytes(rec)


def config(areas=(), record_size=RECORD_SIZE, area_count=None, lead_count=0,
           lead_record_size=0, lead=None, extra=b"", extra_length=None, tail=b""):
    """The file: header, extra block, lead records, area records, tail.
    area_count and extra_length default to what the parts hold, lead to
    lead_count records of pattern bytes."""
    header = bytearray(pattern(HEADER_SIZE, 1))
    struct.pack_into("<H", header, 6, lead_count)
    struct.pack_into("<H", header, 8, len(areas) if area_count is None else area_count)
    struct.pack_into("<H", header, 4630, record_size)
    struct.pack_into("<H", header, 4638, lead_record_size)
    struct.pack_into("<I", header, 4640, len(extra) if extra_length is None else extra_length)
    if lead is None:
        lead = pattern(lead_count * lead_record_size, 5)
    return bytes(header) + extra + lead + b"".join(areas) + tail


def area_offset(data):
    lead_count, = struct.unpack_from("<H", data, 6)
    lead_size, = struct.unpack_from("<H", data, 4638)
    extra, = struct.unpack_from("<I", data, 4640)
    return HEADER_SIZE + extra + lead_size * lead_count


def field_text(field):
    return field.split(b"\0", 1)[0]


def read_areas(data):
    """(name, group, base type, path) of every area record."""
    count, = struct.unpack_from("<H", data, 8)
    size, = struct.unpack_from("<H", data, 4630)
    start = area_offset(data)
    result = []
    for i in range(count):
        rec = data[start + i * size:start + (i + 1) * size]
        word, = struct.unpack_from("<H", rec, 62)
        result.append((field_text(rec[0:52]), rec[61], word & 0xF,
                       field_text(rec[82:138])))
    return result


def with_path(record, path):
    """The record as the program rewrites it: path and NUL over the start
    of the field, the rest as it was."""
    if isinstance(path, str):
        path = path.encode("latin-1")
    rec = bytearray(record)
    rec[82:82 + len(path) + 1] = path + b"\0"
    return bytes(rec)
