"""Prints every JAM and Squish base under the directories given, with the
subjects of its messages, read by the public formats: JAM through the
.JDX index into the .JHR headers, Squish along the frame chain of the .SQD.

Usage: show_bases.py DIR..."""

import os
import struct
import sys

JAM_FIXED_HEADER = 1024
JAM_MESSAGE_HEADER = 76
JAM_SUBJECT = 6
SQUISH_BEGIN_FRAME = 104  # offset of begin_frame in the base header
SQUISH_FRAME_HEADER = 28
SQUISH_SUBJECT = slice(4 + 36 + 36, 4 + 36 + 36 + 72)


def jam_subjects(base, ext):
    with open(base + ext[0], "rb") as f:
        headers = f.read()
    with open(base + ext[1], "rb") as f:
        index = f.read()
    subjects = []
    for at in range(0, len(index) - 7, 8):
        offset, = struct.unpack_from("<I", index, at + 4)
        if offset == 0xFFFFFFFF or headers[offset:offset + 4] != b"JAM\0":
            continue
        length, = struct.unpack_from("<I", headers, offset + 8)
        field = offset + JAM_MESSAGE_HEADER
        end = field + length
        subject = b""
        while field + 8 <= end:
            kind, size = struct.unpack_from("<HxxI", headers, field)
            if kind == JAM_SUBJECT:
                subject = headers[field + 8:field + 8 + size]
            field += 8 + size
        subjects.append(subject)
    return subjects


def squish_subjects(base, ext):
    with open(base + ext, "rb") as f:
        data = f.read()
    frame, = struct.unpack_from("<I", data, SQUISH_BEGIN_FRAME)
    subjects = []
    while frame and frame + SQUISH_FRAME_HEADER <= len(data):
        next_frame, = struct.unpack_from("<I", data, frame + 4)
        xmsg = data[frame + SQUISH_FRAME_HEADER:]
        subjects.append(xmsg[SQUISH_SUBJECT].split(b"\0", 1)[0])
        frame = next_frame
    return subjects


def bases(top):
    """(base path, format, subjects) of every base under top."""
    for directory, _, names in sorted(os.walk(top)):
        for name in sorted(names):
            base, ext = os.path.splitext(os.path.join(directory, name))
            if ext in (".JHR", ".jhr"):
                index = ".JDX" if ext == ".JHR" else ".jdx"
                yield base, "JAM", jam_subjects(base, (ext, index))
            elif ext in (".SQD", ".sqd"):
                yield base, "Squish", squish_subjects(base, ext)


if __name__ == "__main__":
    for top in sys.argv[1:]:
        for base, kind, subjects in bases(top):
            count = len(subjects)
            print("%s (%s, %d message%s)" % (os.path.relpath(base), kind, count,
                                            "" if count == 1 else "s"))
            for subject in subjects:
                sys.stdout.buffer.write(b"    " + subject + b"\n")
            sys.stdout.flush()
