"""A real JAM tosser in the middle of writing a base: crashmail (Debian's)
tosses a message into a base under strace, which holds it for 3 s just
after it has taken its lock of byte 0 of the .jhr, with the base open.
pathhop /J /M run meanwhile must leave the base alone (code 32, exit 4);
once crashmail has finished, a second run moves the base with both
messages. On one volume and across volumes.

Usage: test_peer_in_use.py PATHHOP. Without crashmail or strace, or
without a second volume, the test skips, saying why, unless
PATHHOP_REQUIRE_PEERS=1: then it fails."""

import fcntl
import os
import shutil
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
from keelcfg import area, config  # noqa: E402

PATHHOP = os.environ.get("PATHHOP_CMD") or (sys.argv[1] if len(sys.argv) > 1 else "")
STRACE = shutil.which("strace")
INDEX_ENTRY = 8  # bytes of one .jdx entry in the public JAM format
IN_USE = [b"Error unknown, code: 32. Cannot move M:\\MSG\\NET" + e
          for e in (b".JHR", b".JDX", b".JDT", b".JLR")]


def locked_by_another(path):
    """Whether another process holds a lock of byte 0 of path."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0, os.SEEK_SET)
        fcntl.lockf(fd, fcntl.LOCK_UN, 1, 0, os.SEEK_SET)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


class TosserWriting(unittest.TestCase):
    def test_base_stays_while_crashmail_writes_it(self):
        if not crashmail_jam.available() or not STRACE:
            peers.lacking("crashmail and strace (scripts/install-deps.sh tests)")
        for across in (False, True):
            with self.subTest(across=across):
                self.check(across)

    def check(self, across):
        work = tempfile.mkdtemp(prefix="pathhop-peer-")
        self.addCleanup(shutil.rmtree, work, True)
        drive_n = (peers.other_volume_or_lacking(work, "pathhop-peer-") if across
                   else os.path.join(work, "n"))
        self.addCleanup(shutil.rmtree, drive_n, True)
        os.makedirs(os.path.join(drive_n, "NEW"), exist_ok=True)
        base = os.path.join(work, "m", "msg", "net")
        os.makedirs(os.path.dirname(base))
        areas = [("NET", base)]
        crashmail_jam.write_messages(work, areas, [("NET", "Joe", "first", "one")])
        with open(os.path.join(work, "keelpost.cfg"), "wb") as f:
            f.write(config([area("NET", "M:\\MSG\\NET")]))
        env = dict(os.environ, PATHHOP_DRIVE_M=os.path.join(work, "m"), PATHHOP_DRIVE_N=drive_n)

        def run():
            return subprocess.run(PATHHOP.split() + ["/J", "/M", "N:\\NEW"], cwd=work, env=env,
                                  input=b"\r\n", capture_output=True, timeout=120)

        tosser = self.toss_held(work, areas, base)
        r = run()
        self.assertEqual(tosser.wait(timeout=60), 0)
        self.assertEqual(r.returncode, 4, r.stdout)
        for line in IN_USE:
            self.assertIn(line + b"\r\n", r.stdout)
        self.assertEqual(len(os.listdir(os.path.dirname(base))), 4)

        r = run()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(os.listdir(os.path.dirname(base)), [])
        self.assertEqual(os.path.getsize(os.path.join(drive_n, "NEW", "net.jdx")),
                         2 * INDEX_ENTRY)

    def toss_held(self, work, areas, base):
        """Starts crashmail on a second message, held by strace for 3 s after
        its first fcntl on the .jhr (its lock); returns once it holds it."""
        prefs, dirs = crashmail_jam._prefs(work, areas)
        text = os.path.join(dirs["text"], "second.txt")
        with open(text, "w") as f:
            f.write("two\n")
        crashmail_jam._run([crashmail_jam.CRASHWRITE, "DIR", dirs["toss"], "FROMNAME", "Ann",
                            "FROMADDR", crashmail_jam.LINK, "TONAME", "All", "SUBJECT",
                            "second", "AREA", "NET", "TEXT", text, "PKTTOADDR",
                            crashmail_jam.OUR_NODE])
        proc = subprocess.Popen(
            [STRACE, "-o", os.devnull, "-P", base + ".jhr", "-e", "trace=fcntl",
             "-e", "inject=fcntl:delay_exit=3000000:when=1", crashmail_jam.CRASHMAIL,
             "SETTINGS", prefs, "TOSSDIR", dirs["toss"], "NOSECURITY"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.kill)
        deadline = time.monotonic() + 10
        while not locked_by_another(base + ".jhr"):
            self.assertLess(time.monotonic(), deadline, "crashmail took no lock of the .jhr")
            time.sleep(0.005)
        return proc


if __name__ == "__main__":
    if not PATHHOP:
        print("test_peer_in_use.py: no program given")
        sys.exit(1)
    sys.exit(peers.run_suite(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])))
