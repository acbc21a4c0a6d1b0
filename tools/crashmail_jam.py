"""JAM bases written and read by Debian's crashmail, a real tosser.

write_messages() makes one packet per message with crashwrite and tosses
them with crashmail into the JAM areas named (crashmail creates a base on
its first message, with lower-case file names). read_messages() has
crashmail rescan one area for a linked node, which reads every message of
the base, and returns the messages found in the packets it wrote.

An area is a pair (tag, base path without extension)."""

import os
import shutil
import struct
import subprocess

CRASHMAIL = shutil.which("crashmail")
CRASHWRITE = shutil.which("crashwrite")
OUR_NODE, LINK = "2:1/1.0", "2:1/2.0"
PACKET_HEADER = 58  # bytes of a type 2 packet header
MESSAGE_HEADER = 14  # message type and the six words after it


def available():
    return bool(CRASHMAIL and CRASHWRITE)


def _dirs(work):
    names = ("inbound", "outbound", "temp", "toss", "text")
    paths = {n: os.path.join(work, n) for n in names}
    for p in paths.values():
        os.makedirs(p, exist_ok=True)
    return paths


def _prefs(work, areas):
    """crashmail.prefs for these areas, each exported to the link."""
    d = _dirs(work)
    lines = [
        'SYSOP "Sample Sysop"',
        'LOGFILE "%s"' % os.path.join(work, "crashmail.log"),
        "LOGLEVEL 3",
        'DUPEFILE "%s" 200' % os.path.join(work, "crashmail.dupes"),
        "DUPEMODE IGNORE",
        "DEFAULTZONE 2",
        'INBOUND "%s"' % d["inbound"],
        'OUTBOUND "%s"' % d["outbound"],
        'TEMPDIR "%s"' % d["temp"],
        'CREATEPKTDIR "%s"' % d["temp"],
        'PACKETDIR "%s"' % d["outbound"],
        'STATSFILE "%s"' % os.path.join(work, "crashmail.stats"),
        "ALLOWRESCAN",
        "AKA " + OUR_NODE,
        'DOMAIN "FidoNet"',
        'NODE %s "" ""' % LINK,
        'AREA "BAD" %s JAM "%s"' % (OUR_NODE, os.path.join(work, "bad")),
    ]
    for tag, base in areas:
        lines += ['AREA "%s" %s JAM "%s"' % (tag, OUR_NODE, base), "EXPORT %" + LINK]
    path = os.path.join(work, "crashmail.prefs")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path, d


def _run(args):
    r = subprocess.run(args, capture_output=True, text=True, errors="replace")
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], r.returncode, r.stdout + r.stderr))
    return r


def write_messages(work, areas, messages):
    """Tosses messages, each (tag, from name, subject, body), into areas."""
    prefs, d = _prefs(work, areas)
    for n, (tag, sender, subject, body) in enumerate(messages):
        text = os.path.join(d["text"], "%d.txt" % n)
        with open(text, "w") as f:
            f.write(body + "\n")
        _run([CRASHWRITE, "DIR", d["toss"], "FROMNAME", sender, "FROMADDR", LINK,
              "TONAME", "All", "SUBJECT", subject, "AREA", tag, "TEXT", text,
              "PKTTOADDR", OUR_NODE])
        # crashwrite names its packets by the clock; toss each at once so
        # that two in one second never meet under one name.
        _run([CRASHMAIL, "SETTINGS", prefs, "TOSSDIR", d["toss"], "NOSECURITY"])
    if os.listdir(d["toss"]):
        raise RuntimeError("crashmail left packets untossed in " + d["toss"])


def _cstring(data, at):
    end = data.index(b"\0", at)
    return data[at:end], end + 1


def parse_packet(data):
    """The messages of a type 2 packet: (from, subject, body lines), where
    the body leaves out the AREA line, kludges, SEEN-BY and PATH lines."""
    messages = []
    at = PACKET_HEADER
    while struct.unpack_from("<H", data, at)[0] == 2:
        at += MESSAGE_HEADER
        _, at = _cstring(data, at)  # date
        _, at = _cstring(data, at)  # to
        sender, at = _cstring(data, at)
        subject, at = _cstring(data, at)
        text, at = _cstring(data, at)
        body = tuple(line for line in text.split(b"\r")
                     if line and not line.startswith((b"AREA:", b"\x01", b"SEEN-BY:")))
        messages.append((sender.decode("latin-1"), subject.decode("latin-1"), body))
    return messages


def read_messages(work, areas, tag):
    """Every message of area tag as crashmail reads it from its base."""
    prefs, d = _prefs(work, areas)
    shutil.rmtree(d["outbound"])
    os.makedirs(d["outbound"])
    _run([CRASHMAIL, "SETTINGS", prefs, "RESCAN", tag, "RESCANNODE", LINK])
    messages = []
    for name in sorted(os.listdir(d["outbound"])):
        if name.lower().endswith(".pkt"):
            with open(os.path.join(d["outbound"], name), "rb") as f:
                messages += parse_packet(f.read())
    return messages
