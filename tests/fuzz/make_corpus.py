"""Writes the seed configuration files of the fuzz target into a folder.
Usage: make_corpus.py FOLDER"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from keelcfg import JAM, SQUISH, area, config  # noqa: E402

SEEDS = {
    "two-areas": config([area("NETMAIL", "C:\\MSG\\NETMAIL"),
                         area("LOCAL", "C:\\SQ\\LOCAL.OLD", SQUISH, group=1)]),
    "lead-and-extra": config([area("A", "C:\\A\\B", JAM)], lead_count=3, lead_record_size=20,
                             extra=b"x" * 9, tail=b"tail"),
    "record-200": config([area("A%d" % i, "C:\\M\\B%d" % i, JAM, record_size=200)
                          for i in range(4)], record_size=200),
    "full-fields": config([area("N" * 52, b"C:\\" + b"P" * 53, JAM),
                           area(b"\xc4\xe9", b"E:\\\xe9.\xc4", 0xFFF2)]),
    "empty": config([]),
}

os.makedirs(sys.argv[1], exist_ok=True)
for name, data in SEEDS.items():
    # The first header byte picks the options the target runs with.
    for choice in (0x03, 0x87, 0x0E):
        with open(os.path.join(sys.argv[1], "%s-%02x" % (name, choice)), "wb") as f:
            f.write(bytes([choice]) + data[1:])
