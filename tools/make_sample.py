"""Writes a sample setup into the current directory: keelpost.cfg with JAM
and Squish areas in two groups and one area of another kind, their bases
under drive_c/ with real messages, and an empty drive_d/NEWBASE/ to move
them into.

The JAM bases are tossed by crashmail, a real JAM tosser, when it is
installed (else they are new, empty JAM bases); crashmail writes lower-case
file names, and the netmail base is then renamed to upper case, as bases
copied from a Windows machine are. The Squish bases are written by
squish_base.py.

--areas N adds N echo areas, alternately JAM (group A, under
drive_c/FIDO/MSG) and Squish (group B, under drive_c/FIDO/SQUISH), each
base holding about --size bytes of message text, written in the public
formats: a setup of a realistic size."""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashmail_jam  # noqa: E402
import jam_base  # noqa: E402
import squish_base  # noqa: E402
from keelcfg import JAM, SQUISH, area, config  # noqa: E402

AREAS = [
    area("NETMAIL", "C:\\FIDO\\MSG\\NETMAIL", JAM, group=0),
    area("FIDO.SYSOP", "C:\\FIDO\\MSG\\SYSOP", JAM, group=0),
    area("LOCAL.CHAT", "C:\\FIDO\\SQUISH\\CHAT", SQUISH, group=1),
    area("LOCAL.FILES", "C:\\FIDO\\SQUISH\\FILES.OLD", SQUISH, group=1),
    area("PASSTHRU.ECHO", "C:\\FIDO\\PASS\\ECHO", 0, group=1),
]
JAM_DIR, SQUISH_DIR = "drive_c/FIDO/MSG", "drive_c/FIDO/SQUISH"
MESSAGES = {
    "NETMAIL": [("Alice Point", "Welcome to the net", "Your node number is 2:1/1.")],
    "FIDO.SYSOP": [("Bob Hub", "Hub outage on Sunday", "The hub is down from 2 to 4."),
                   ("Carol Node", "Re: Hub outage", "Thanks for the warning."),
                   ("Bob Hub", "Hub back up", "All links are up again.")],
    "LOCAL.CHAT": [("Dave", "Hello everyone", "First post in the new chat area."),
                   ("Erin", "Re: Hello everyone", "Welcome, Dave.")],
    "LOCAL.FILES": [("Sysop", "New files this week", "PKZ204G.EXE\nNODELIST.350")],
}


def empty_jam(base):
    header = b"JAM\0" + struct.pack("<IIIII", int(time.time()), 0, 0, 0xFFFFFFFF, 1)
    with open(base + ".jhr", "wb") as f:
        f.write(header.ljust(1024, b"\0"))
    for ext in (".jdx", ".jdt", ".jlr"):
        open(base + ext, "wb").close()


def jam_bases():
    bases = {"NETMAIL": os.path.join(JAM_DIR, "netmail"),
             "FIDO.SYSOP": os.path.join(JAM_DIR, "sysop")}
    if crashmail_jam.available():
        work = tempfile.mkdtemp(prefix="pathhop-sample-")
        crashmail_jam.write_messages(
            work, [(tag, os.path.abspath(base)) for tag, base in bases.items()],
            [(tag, sender, subject, body) for tag in bases
             for sender, subject, body in MESSAGES[tag]])
        shutil.rmtree(work)
        print("JAM bases tossed by crashmail.")
    else:
        for base in bases.values():
            empty_jam(base)
        print("crashmail is not installed: the JAM bases are empty.")
    for ext in (".jhr", ".jdx", ".jdt", ".jlr"):
        os.rename(bases["NETMAIL"] + ext, os.path.join(JAM_DIR, "NETMAIL" + ext.upper()))


MOST_AREAS = 65535  # the header's area count is 16 bits
BODY = 16 * 1024  # the largest message body of an added base
LINE = "The quick brown fox jumps over the lazy dog. " * 2 + "\n"


def size_argument(text):
    """A size in bytes, with an optional K, M or G (powers of 1024)."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    scale = units.get(text[-1:].upper(), 1)
    digits = text[:-1] if scale > 1 else text
    if not digits.isdigit():
        raise argparse.ArgumentTypeError("not a size: %r (bytes, or with K, M or G)" % text)
    return int(digits) * scale


def parse():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0].replace("\n", " "),
        epilog="Run it in an empty directory; it writes keelpost.cfg, drive_c/ and drive_d/ "
               "there. Then: export PATHHOP_DRIVE_C=$PWD/drive_c PATHHOP_DRIVE_D=$PWD/drive_d")
    parser.add_argument("--areas", type=int, default=0, metavar="N",
                        help="add N echo areas to the sample's five, alternately JAM and "
                             "Squish (default 0)")
    parser.add_argument("--size", type=size_argument, default=4096, metavar="SIZE",
                        help="message text in each added base, in bytes or with K, M or G, "
                             "for example 3M (default 4K)")
    args = parser.parse_args()
    if not 0 <= args.areas <= MOST_AREAS - len(AREAS):
        parser.error("--areas takes 0 to %d" % (MOST_AREAS - len(AREAS)))
    return args


def filler(size):
    """Messages whose bodies hold size bytes in all (one at least)."""
    text = (LINE * (BODY // len(LINE) + 1))[:BODY]
    count = max(1, -(-size // BODY))
    return [("Sysop", "All", "Message %d" % n,
             text[:min(BODY, size - (n - 1) * BODY)] if size else "")
            for n in range(1, count + 1)]


def added_areas(count, size):
    """The echo areas of --areas, with their bases written."""
    records = []
    for n in range(1, count + 1):
        name = "ECHO%05d" % n
        if n % 2:
            jam_base.write_base(os.path.join(JAM_DIR, name), filler(size))
            records.append(area("ECHO.%05d" % n, "C:\\FIDO\\MSG\\" + name, JAM, group=0))
        else:
            squish_base.write_base(os.path.join(SQUISH_DIR, name), filler(size))
            records.append(area("ECHO.%05d" % n, "C:\\FIDO\\SQUISH\\" + name, SQUISH,
                                group=1))
    return records


options = parse()
os.makedirs(JAM_DIR, exist_ok=True)
os.makedirs(SQUISH_DIR, exist_ok=True)
jam_bases()
for tag, name in (("LOCAL.CHAT", "CHAT"), ("LOCAL.FILES", "FILES.OLD")):
    squish_base.write_base(os.path.join(SQUISH_DIR, name),
                           [(sender, "All", subject, body)
                            for sender, subject, body in MESSAGES[tag]])
more = added_areas(options.areas, options.size)
with open("keelpost.cfg", "wb") as f:
    f.write(config(AREAS + more, lead_count=2, lead_record_size=64, extra=b"\0" * 32,
                   tail=b"rest of the configuration"))
os.makedirs("drive_d/NEWBASE", exist_ok=True)
if more:
    print("%d areas added." % len(more))
