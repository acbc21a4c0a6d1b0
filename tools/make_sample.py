"""Writes a sample setup into the current directory: keelpost.cfg with JAM
and Squish areas in two groups and one area of another kind, their base
files under drive_c/, and an empty drive_d/NEWBASE/ to move them into."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keelcfg import JAM, SQUISH, area, config  # noqa: E402

AREAS = [
    area("NETMAIL", "C:\\FIDO\\MSG\\NETMAIL", JAM, group=0),
    area("FIDO.SYSOP", "C:\\FIDO\\MSG\\SYSOP", JAM, group=0),
    area("LOCAL.CHAT", "C:\\FIDO\\SQUISH\\CHAT", SQUISH, group=1),
    area("LOCAL.FILES", "C:\\FIDO\\SQUISH\\FILES.OLD", SQUISH, group=1),
    area("PASSTHRU.ECHO", "C:\\FIDO\\PASS\\ECHO", 0, group=1),
]
# Base files as they sit on disk; the sysop base in lower case, as Linux
# tossers write it.
FILES = {
    "drive_c/FIDO/MSG": ["NETMAIL.JHR", "NETMAIL.JDX", "NETMAIL.JDT", "NETMAIL.JLR",
                         "sysop.jhr", "sysop.jdx", "sysop.jdt", "sysop.jlr"],
    "drive_c/FIDO/SQUISH": ["CHAT.SQI", "CHAT.SQD", "CHAT.SQL",
                            "FILES.OLD.SQI", "FILES.OLD.SQD", "FILES.OLD.SQL"],
}

with open("keelpost.cfg", "wb") as f:
    f.write(config(AREAS, lead_count=2, lead_record_size=64, extra=b"\0" * 32,
                   tail=b"rest of the configuration"))
for directory, names in FILES.items():
    os.makedirs(directory, exist_ok=True)
    for name in names:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(("message base file %s\n" % name).encode() * 20)
os.makedirs("drive_d/NEWBASE", exist_ok=True)
