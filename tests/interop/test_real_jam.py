"""Real JAM software on the moved bases. crashmail (Debian's JAM tosser)
tosses messages made by crashwrite into two areas, jamnntpd (an NNTP server
over JAM bases) takes messages by POST into a third, new base; pathhop
/J /M moves the three bases; then jamnntpd configured with the new paths
serves every article with the same subject and body as before the move,
and takes a new message into every moved base (its index grows by one
entry). Every base file is compared byte for byte as well.

jamnntpd must be Debian's i386 build: the amd64 one reads no article back
(GROUP reports none) while posting works. crashmail only writes here: its
own reading (RESCAN) returns the first message of a base and then fails,
in both builds.

Usage: test_real_jam.py PATHHOP. Without the programs, or without a second
volume for the move across volumes, the tests skip, saying why, unless
PATHHOP_REQUIRE_PEERS=1 (the test command sets it): then they fail."""

import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "..", "tests"))
import crashmail_jam  # noqa: E402
import peers  # noqa: E402
import show_bases  # noqa: E402
from keelcfg import JAM, area, config  # noqa: E402

PATHHOP = os.environ.get("PATHHOP_CMD") or (sys.argv[1] if len(sys.argv) > 1 else "")
JAMNNTPD = shutil.which("jamnntpd") or shutil.which("/usr/sbin/jamnntpd")
TOSSED = {"area1": 3, "area2": 4}  # written by crashmail: area and message count
POSTED = {"area3": 3}  # written by jamnntpd
AREAS = tuple(sorted(list(TOSSED) + list(POSTED)))
EXTENSIONS = (".jhr", ".jdx", ".jdt", ".jlr")
INDEX_ENTRY = 8  # bytes of one .jdx entry in the public JAM format


def missing_peer():
    if not JAMNNTPD:
        return "jamnntpd is not installed (scripts/install-deps.sh tests)"
    if not crashmail_jam.available():
        return "crashmail is not installed (scripts/install-deps.sh tests)"
    with open(JAMNNTPD, "rb") as f:
        if f.read(5)[4] != 1:
            return "this jamnntpd is not the i386 build, which alone reads articles back"
    return ""


def empty_base(base):
    """A new JAM base: the 1024-byte fixed header and three empty files."""
    header = b"JAM\0" + struct.pack("<IIIII", int(time.time()), 0, 0, 0xFFFFFFFF, 1)
    with open(base + ".jhr", "wb") as f:
        f.write(header + b"\0" * (1024 - len(header)))
    for ext in EXTENSIONS[1:]:
        open(base + ext, "wb").close()


def index_entries(path):
    return os.path.getsize(path) // INDEX_ENTRY


def written(base, timeout=10):
    """Waits until jamnntpd has finished writing a post into base. It
    answers the post once the message header is written, and writes the
    text and the index entry after that, holding the base's lock (a
    POSIX lock of byte 0 of the .jhr) until they are written. Its
    sessions are threads of one process, which share one POSIX lock: a
    second post taken before the first is written would read the old
    index and write its entry over the first one's."""
    query = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0)
    deadline = time.monotonic() + timeout
    fd = os.open(base + ".jhr", os.O_RDWR)
    try:
        while struct.unpack_from("h", fcntl.fcntl(fd, fcntl.F_GETLK, query))[0] != fcntl.F_UNLCK:
            if time.monotonic() > deadline:
                raise AssertionError("jamnntpd holds the lock of %s.jhr for %d s after a post"
                                     % (base, timeout))
            time.sleep(0.01)
    finally:
        os.close(fd)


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

    def session(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        f = s.makefile("rwb")
        f.readline()
        return s, f

    def post(self, group, subject, body):
        s, f = self.session()
        with s:
            f.write(b"POST\r\n")
            f.flush()
            if not f.readline().startswith(b"340"):
                return False
            f.write(b"From: Sysop <sysop@example.org>\r\nNewsgroups: %s\r\nSubject: %s\r\n\r\n"
                    b"%s\r\n.\r\n" % (group.encode(), subject.encode(),
                                       body.replace("\n", "\r\n").encode()))
            f.flush()
            posted = f.readline().startswith(b"240")
            f.write(b"QUIT\r\n")
            f.flush()
            return posted

    def articles(self, group):
        """Every article of group as (subject, body lines), in order."""
        s, f = self.session()
        result = []
        with s:
            f.write(b"GROUP %s\r\n" % group.encode())
            f.flush()
            reply = f.readline().split()
            if reply[0] != b"211":
                raise RuntimeError("GROUP %s: %r" % (group, reply))
            first, last = int(reply[2]), int(reply[3])
            for number in range(first, last + 1) if int(reply[1]) else ():
                f.write(b"ARTICLE %d\r\n" % number)
                f.flush()
                if not f.readline().startswith(b"220"):
                    raise RuntimeError("ARTICLE %d of %s could not be read" % (number, group))
                lines = []
                while (line := f.readline()) != b".\r\n":
                    lines.append(line.rstrip(b"\r\n"))
                blank = lines.index(b"")
                subject = [h[9:] for h in lines[:blank] if h.startswith(b"Subject: ")]
                result.append((subject[0].decode("latin-1"), tuple(lines[blank + 1:])))
            f.write(b"QUIT\r\n")
            f.flush()
        return result

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def subject(name, n):
    return "%s message %d" % (name, n)


def body(name, n):
    return "Body %d of %s.\nA second line, %s." % (n, name, "x" * (n * 20))


class RealJamSoftware(unittest.TestCase):
    def setUp(self):
        why = missing_peer()
        if why:
            peers.lacking(why)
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

    def all_articles(self, server):
        return {name: server.articles(name.upper()) for name in AREAS}

    def written_bases(self, directory):
        """Bases written by the real programs, and every article of each as
        jamnntpd reads it there."""
        os.makedirs(directory, exist_ok=True)
        crashmail_jam.write_messages(
            os.path.join(self.work, "crashmail"),
            [(name.upper(), os.path.join(directory, name)) for name in TOSSED],
            [(name.upper(), "Tosser Test", subject(name, n), body(name, n))
             for name, count in TOSSED.items() for n in range(count)])
        for name in POSTED:
            empty_base(os.path.join(directory, name))
        server = self.serve(directory)
        for name, count in POSTED.items():
            for n in range(count):
                self.assertTrue(server.post(name.upper(), subject(name, n), body(name, n)))
                written(os.path.join(directory, name))
            self.assertEqual(index_entries(os.path.join(directory, name + ".jdx")), count)
        articles = self.all_articles(server)
        server.stop()
        for name, count in {**TOSSED, **POSTED}.items():
            self.assertEqual([a[0] for a in articles[name]],
                             [subject(name, n) for n in range(count)], name)
            for n, (_, lines) in enumerate(articles[name]):
                self.assertIn(body(name, n).split("\n")[1].encode(), lines, name)
        return self.files(directory), articles

    def pathhop(self, old_root, new_root, *args):
        run = os.path.join(self.work, "run")
        os.makedirs(run, exist_ok=True)
        with open(os.path.join(run, "keelpost.cfg"), "wb") as f:
            f.write(config([area(n.upper(), "M:\\MSG\\" + n.upper(), JAM) for n in AREAS]))
        env = dict(os.environ, PATHHOP_DRIVE_M=old_root, PATHHOP_DRIVE_N=new_root)
        return subprocess.run(PATHHOP.split() + list(args) + ["N:\\NEW"], cwd=run, env=env,
                              input=b"\r\n", capture_output=True)

    def check_served(self, directory, files, articles):
        """jamnntpd finds every article in the bases under directory, and
        takes a new one into each."""
        server = self.serve(directory)
        self.assertEqual(self.all_articles(server), articles)
        for name in AREAS:
            self.assertTrue(server.post(name.upper(), "after the move", "Still here."))
        for name in AREAS:
            written(os.path.join(directory, name))
            self.assertEqual(index_entries(os.path.join(directory, name + ".jdx")),
                             len(files[name + ".jdx"]) // INDEX_ENTRY + 1, name)
            now = server.articles(name.upper())
            self.assertEqual(now[:-1], articles[name])
            self.assertEqual(now[-1][0], "after the move")
        server.stop()

    def move_and_serve(self, old_root, new_root):
        old = os.path.join(old_root, "msg")
        new = os.path.join(new_root, "new")
        os.makedirs(new)
        files, articles = self.written_bases(old)
        r = self.pathhop(old_root, new_root, "/J", "/M")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout.count(b" moved OK.\r\n"), len(AREAS))
        self.assertEqual(self.files(new), files)  # lower-case names kept
        self.assertEqual(os.listdir(old), [])
        self.check_served(new, files, articles)

    def test_move_on_one_volume(self):
        self.move_and_serve(os.path.join(self.work, "m"), os.path.join(self.work, "n"))

    def test_move_across_volumes(self):
        other = peers.other_volume_or_lacking(self.work, "pathhop-interop-")
        self.addCleanup(shutil.rmtree, other, True)
        self.move_and_serve(other, os.path.join(self.work, "n"))

    def test_stop_leaves_every_base_served_where_it_was(self):
        old_root, new_root = os.path.join(self.work, "m"), os.path.join(self.work, "n")
        old = os.path.join(old_root, "msg")
        os.makedirs(os.path.join(new_root, "new"))
        files, articles = self.written_bases(old)
        with open(os.path.join(new_root, "new", "area2.jdt"), "wb") as f:
            f.write(b"somebody else's file")
        r = self.pathhop(old_root, new_root, "/J", "/M")
        self.assertEqual(r.returncode, 4, r.stdout)
        self.assertIn(b"Error: File exists. Cannot move M:\\MSG\\AREA2.JDT\r\n", r.stdout)
        self.assertEqual(self.files(old), files)
        self.check_served(old, files, articles)


class SampleSetup(unittest.TestCase):
    """The demonstration's sample: crashmail's JAM bases and generated Squish
    bases keep every message through pathhop /J /S /M, and each base lands
    under its new name; with --areas and --size the sample grows by that
    many bases of that size, which move as well."""

    def make_sample(self, *args):
        work = tempfile.mkdtemp(prefix="pathhop-sample-")
        self.addCleanup(shutil.rmtree, work, True)
        subprocess.run([sys.executable, os.path.join(TOOLS, "make_sample.py")] + list(args),
                       cwd=work, check=True, capture_output=True)
        return work

    def test_every_message_moves(self):
        if not crashmail_jam.available() and peers.required():
            self.fail("missing: crashmail is not installed (scripts/install-deps.sh tests)")
        for args, added, size in (((), 0, 0), (("--areas", "5", "--size", "40K"), 5, 40 << 10)):
            with self.subTest(args=args):
                self.check_sample(self.make_sample(*args), added, size)

    def check_sample(self, work, added, size):
        def messages(top):
            return {os.path.basename(b): (k, s) for b, k, s in show_bases.bases(top)}

        before = messages(os.path.join(work, "drive_c"))
        echoes = sorted(b for b in before if b.startswith("ECHO"))
        self.assertEqual(echoes, ["ECHO%05d" % n for n in range(1, added + 1)])
        for n, name in enumerate(echoes, 1):
            text = os.path.join(work, "drive_c/FIDO", "MSG/%s.JDT" % name if n % 2 else
                                "SQUISH/%s.SQD" % name)
            self.assertGreaterEqual(os.path.getsize(text), size, text)
            self.assertLess(os.path.getsize(text), size + 4096, text)
        env = dict(os.environ, PATHHOP_DRIVE_C=os.path.join(work, "drive_c"),
                   PATHHOP_DRIVE_D=os.path.join(work, "drive_d"))
        r = subprocess.run(PATHHOP.split() + ["/J", "/S", "/M", "D:\\NEWBASE"], cwd=work,
                           env=env, input=b"\r\n", capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"%d areas changed." % (4 + added), r.stdout)
        self.assertEqual(messages(os.path.join(work, "drive_c")), {})
        before["FILES"] = before.pop("FILES.OLD")  # the extension is dropped
        self.assertEqual(messages(os.path.join(work, "drive_d")), before)
        tossed = 4 if crashmail_jam.available() else 0  # else the JAM bases are empty
        self.assertEqual(sum(len(s) for b, (_, s) in before.items() if b not in echoes),
                         3 + tossed)

    def test_help_and_refused_options(self):
        script = os.path.join(TOOLS, "make_sample.py")
        r = subprocess.run([sys.executable, script, "--help"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--areas N", r.stdout)
        self.assertIn("--size SIZE", r.stdout)
        for bad in (["--size", "3X"], ["--areas", "-1"], ["--areas", "65531"]):
            with self.subTest(bad=bad):
                work = tempfile.mkdtemp(prefix="pathhop-sample-")
                self.addCleanup(shutil.rmtree, work, True)
                r = subprocess.run([sys.executable, script] + bad, cwd=work,
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(os.listdir(work), [])


if __name__ == "__main__":
    if not PATHHOP:
        print("test_real_jam.py: no program given")
        sys.exit(1)
    sys.exit(peers.run_suite(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])))
