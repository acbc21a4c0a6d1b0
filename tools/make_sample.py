"""Writes a sample keelpost.cfg into the current directory: JAM and Squish
areas in two groups, and one area of another kind."""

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

with open("keelpost.cfg", "wb") as f:
    f.write(config(AREAS, lead_count=2, lead_record_size=64, extra=b"\0" * 32,
                   tail=b"rest of the configuration"))
