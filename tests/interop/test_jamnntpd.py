"""Real JAM software on the moved bases: jamnntpd (Debian's NNTP server
over JAM bases) writes messages into bases by NNTP POST, pathhop /J /M
moves them, and jamnntpd configured with the new paths takes new messages
into every moved base.

Debian's jamnntpd 1.3 does not read back the articles of bases it wrote
itself on 64-bit Linux (GROUP reports 0 articles), while posting works. So
the proof is the posting into each moved base (its index grows by one
entry) and the byte-for-byte comparison of every base file before and after
the move.

Usage: test_jamnntpd.py PATHHOP   (skips, saying why, without jamnntpd)"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from keelcfg import JAM, area, config  # noqa: E402

PATHHOP = os.environ.get("PATHHOP_CMD") or (sys.argv[1] if len(sys.argv) > 1 else "")
JAMNNTPD = shutil.which("jamnntpd")
AREAS = ("area1", "area2", "area3")
EXTENSIONS = (".jhr", ".jdx", ".jdt", ".jlr")
INDEX_ENTRY = 8  # bytes of one .jdx entry in the public JAM format


def empty_base(base):
    """A new JAM base: the 1024-byte fixed header and three empty files."""
    header = b"JAM\0" + struct.pack("<IIIII", int(time.time()), 0, 0, 0xFFFFFFFF, 1)
    with open(base + ".jhr", "wb") as f:
        f.write(header + b"\0" * (1024 - len(header)))
    for ext in EXTENSIONS[1:]:
        open(base + ext, "wb").close()


def index_entries(path, expected, timeout=10):
    """The entries of the .jdx file, once it holds expected ones or the
    bounded wait ends: the server writes a post after it has answered."""
    deadline = time.monotonic() + timeout
    while os.path.getsize(path) < expected * INDEX_ENTRY and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.1)
    return os.path.getsize(path) // INDEX_ENTRY


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """jamnntpd serving the bases under directory on 127.0.0.1."""

    def __init__(self, work, directory):
        self.port = free_port()
        groups = os.path.join(work, "groups")
        with open(groups, "w") as f:
            for name in AREAS:
                f.write("%s A 2:1/1 %s\n" % (name.upper(), os.path.join(directory, name)))
        with open(os.path.join(work, "allow"), "w") as f:
            f.write("127.0.0.1 A A\n")
        open(os.path.join(work, "users"), "w").close()
        shutil.copy("/usr/share/doc/jamnntpd/examples/jamnntpd.xlat", os.path.join(work, "xlat"))
        self.proc = subprocess.Popen(
            [JAMNNTPD, "-p", str(self.port), "-g", groups, "-a", os.path.join(work, "allow"),
             "-u", os.path.join(work, "users"), "-x", os.path.join(work, "xlat"),
             "-l", os.path.join(work, "jamnntpd.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("jamnntpd did not start")
                time.sleep(0.05)

    def post(self, group, subject, body):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            f = s.makefile("rwb")
            f.readline()
            f.write(b"POST\r\n")
            f.flush()
            if not f.readline().startswith(b"340"):
                return False
            f.write(b"From: Sysop <sysop@example.org>\r\nNewsgroups: %s\r\nSubject: %s\r\n\r\n"
                    b"%s\r\n.\r\n" % (group.encode(), subject.encode(), body.encode()))
            f.flush()
            posted = f.readline().startswith(b"240")
            f.write(b"QUIT\r\n")
            f.flush()
            return posted

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@unittest.skipIf(not JAMNNTPD, "jamnntpd is not installed (apt-get install jamnntpd)")
@unittest.skipIf(not PATHHOP, "no program given")
class JamNntpd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pathhop-interop-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def serve(self, directory):
        server = Server(self.work, directory)
        self.addCleanup(server.stop)
        return server

    def files(self, directory):
        result = {}
        for name in AREAS:
            for ext in EXTENSIONS:
                with open(os.path.join(directory, name + ext), "rb") as f:
                    result[name + ext] = f.read()
        return result

    def tossed_bases(self, directory):
        """Bases written by jamnntpd: three posts into each."""
        os.makedirs(directory, exist_ok=True)
        for name in AREAS:
            empty_base(os.path.join(directory, name))
        server = self.serve(directory)
        for name in AREAS:
            for n in range(3):
                self.assertTrue(server.post(name.upper(), "%s message %d" % (name, n),
                                            "Body %d of %s." % (n, name)))
        for name in AREAS:
            self.assertEqual(index_entries(os.path.join(directory, name + ".jdx"), 3), 3)
        server.stop()
        return self.files(directory)

    def pathhop(self, old_root, new_root, *args):
        run = os.path.join(self.work, "run")
        os.makedirs(run, exist_ok=True)
        with open(os.path.join(run, "keelpost.cfg"), "wb") as f:
            f.write(config([area(n.upper(), "M:\\MSG\\" + n.upper(), JAM) for n in AREAS]))
        env = dict(os.environ, PATHHOP_DRIVE_M=old_root, PATHHOP_DRIVE_N=new_root)
        return subprocess.run(PATHHOP.split() + list(args) + ["N:\\NEW"], cwd=run, env=env,
                              input=b"\r\n", capture_output=True)

    def check_posting(self, directory, before):
        server = self.serve(directory)
        for name in AREAS:
            self.assertTrue(server.post(name.upper(), "after the move", "Still here."))
        for name in AREAS:
            entries = len(before[name + ".jdx"]) // INDEX_ENTRY + 1
            self.assertEqual(index_entries(os.path.join(directory, name + ".jdx"), entries),
                             entries, name)
        server.stop()

    def move_and_serve(self, old_root, new_root):
        old = os.path.join(old_root, "msg")
        new = os.path.join(new_root, "new")
        os.makedirs(new)
        before = self.tossed_bases(old)
        r = self.pathhop(old_root, new_root, "/J", "/M")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout.count(b" moved OK.\r\n"), len(AREAS))
        self.assertEqual(self.files(new), before)  # lower-case names kept
        self.assertEqual(os.listdir(old), [])
        self.check_posting(new, before)

    def test_move_on_one_volume(self):
        self.move_and_serve(os.path.join(self.work, "m"), os.path.join(self.work, "n"))

    def test_move_across_volumes(self):
        shm = tempfile.mkdtemp(prefix="pathhop-interop-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, shm, True)
        if os.stat(shm).st_dev == os.stat(self.work).st_dev:
            self.skipTest("/dev/shm is on the work directory's volume")
        self.move_and_serve(shm, os.path.join(self.work, "n"))

    def test_stop_leaves_every_base_served_where_it_was(self):
        old_root, new_root = os.path.join(self.work, "m"), os.path.join(self.work, "n")
        old = os.path.join(old_root, "msg")
        os.makedirs(os.path.join(new_root, "new"))
        before = self.tossed_bases(old)
        with open(os.path.join(new_root, "new", "area2.jdt"), "wb") as f:
            f.write(b"somebody else's file")
        r = self.pathhop(old_root, new_root, "/J", "/M")
        self.assertEqual(r.returncode, 4, r.stdout)
        self.assertIn(b"Error: File exists. Cannot move M:\\MSG\\AREA2.JDT\r\n", r.stdout)
        self.assertEqual(self.files(old), before)
        self.check_posting(old, before)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
