"""A JAM writer as mail software on Linux is one: keeps BASE.JHR and BASE.JDT
open and appends a numbered record to BASE.JDT every 2 ms, each under a
write lock of byte 0 of BASE.JHR that it waits for. Says "ready" once it has
written its first record; at the end of its standard input it says how many
records it wrote.

Usage: jam_writer.py BASE (the path without extension)."""

import fcntl
import os
import select
import struct
import sys
import time

RECORD = struct.Struct("<I")


def main():
    base = sys.argv[1]
    header = os.open(base + ".JHR", os.O_RDWR)
    text = os.open(base + ".JDT", os.O_WRONLY | os.O_APPEND)
    written = 0
    while True:
        fcntl.lockf(header, fcntl.LOCK_EX, 1, 0, os.SEEK_SET)
        os.write(text, RECORD.pack(written))
        fcntl.lockf(header, fcntl.LOCK_UN, 1, 0, os.SEEK_SET)
        written += 1
        if written == 1:
            print("ready", flush=True)
        if select.select([sys.stdin], [], [], 0.002)[0] and not sys.stdin.buffer.read1(1):
            break
    print(written, flush=True)


def records(path):
    """The record numbers in a .JDT that the writer wrote."""
    with open(path, "rb") as f:
        data = f.read()
    return [n for (n,) in RECORD.iter_unpack(data[len(data) % RECORD.size:])]


if __name__ == "__main__":
    main()
