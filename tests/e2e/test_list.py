"""pathhop-list: each area's name, group letter, format and stored path,
in lines that end as the platform's text does (pathhop's own end in CR LF
everywhere)."""

import os
import shlex
import subprocess

import peers
from harness import WINDOWS, Scratch
from keelcfg import JAM, SQUISH, area, config


def lines(*texts):
    """pathhop-list's lines: LF ended on Linux, CR LF ended on Windows."""
    end = b"\r\n" if WINDOWS else b"\n"
    return b"".join(t.encode("latin-1") + end for t in texts)


def list_command():
    cmd = os.environ.get("PATHHOP_LIST_CMD")
    if not cmd:
        peers.lacking("pathhop-list: PATHHOP_LIST_CMD names no program to run")
    return shlex.split(cmd)


class List(Scratch):
    def test_areas_before_and_after_a_run(self):
        cmd = " ".join(shlex.quote(w) for w in list_command())
        self.write("keelpost.cfg", config([
            area("NETMAIL", "C:\\MSG\\NETMAIL", JAM, group=0),
            area("CHAT", "C:\\SQ\\CHAT", SQUISH, group=27),
            area("PASS", "C:\\PT\\PASS", 0xFFF0, group=40)]))
        os.chmod(self.path("keelpost.cfg"), 0o444)  # listing needs no write access
        out = subprocess.run(shlex.split(cmd), cwd=self.dir, capture_output=True).stdout
        self.assertEqual(out, lines(
            "NETMAIL                  A  JAM     C:\\MSG\\NETMAIL",
            "CHAT                     2  Squish  C:\\SQ\\CHAT",
            "PASS                     ?  type 0  C:\\PT\\PASS"))
        missing = subprocess.run(shlex.split(cmd) + ["nothing.cfg"], cwd=self.dir,
                                 capture_output=True)
        self.assertEqual(missing.returncode, 2)
        where = os.path.realpath(self.dir)
        if WINDOWS:
            where = missing.stdout.decode("latin-1").split(" in ", 1)[-1].split(": ")[0]
        self.assertEqual(missing.stdout,
                         lines("*** Error opening nothing.cfg in %s: File not found." % where))
        # A listing ends its lines as grep and sed expect them on Linux.
        grep = subprocess.run("%s | grep -c 'PT.PASS$'" % cmd, shell=True, cwd=self.dir,
                              capture_output=True)
        self.assertEqual(grep.stdout, b"0\n" if WINDOWS else b"1\n")

    def test_help_version_and_where_it_looked(self):
        cmd = list_command()
        usage = subprocess.run(cmd + ["--help"], cwd=self.dir, capture_output=True)
        self.assertEqual(usage.returncode, 0)
        self.assertTrue(usage.stdout.startswith(lines("usage: pathhop-list [file]")), usage.stdout)
        self.assertIn(lines("       pathhop-list areahop.jnl"), usage.stdout)
        version = subprocess.run(cmd + ["--version"], cwd=self.dir, capture_output=True)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^pathhop-list \d+\.\d+\.\d+\r?\n$")
        for args in ([], ["/J", "D:\\NEW"]):
            with self.subTest(args=args):
                missing = subprocess.run(cmd + args, cwd=self.dir, capture_output=True)
                self.assertEqual(missing.returncode, 2)
                text = missing.stdout.decode("latin-1")
                self.assertTrue(text.startswith("*** Error opening keelpost.cfg in "), text)
                self.assertTrue(text.endswith(": File not found." + ("\r\n" if WINDOWS else "\n")))
                if not WINDOWS:
                    self.assertIn(" in %s: " % os.path.realpath(self.dir), text)

    def test_output_closed_by_its_reader_ends_the_listing_quietly(self):
        # As ls | head -1: no runtime error once head has what it wanted.
        cmd = " ".join(shlex.quote(w) for w in list_command())
        self.write("keelpost.cfg", config([area("A%04d" % i, "C:\\MSG\\A%04d" % i, JAM)
                                           for i in range(3000)]))
        for args in ([], ["/J", "/M", "D:\\NEW"]):
            with self.subTest(args=args):
                proc = subprocess.Popen(shlex.split(cmd) + args, cwd=self.dir,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                proc.stdout.readline()
                proc.stdout.close()
                err = proc.stderr.read()
                proc.stderr.close()
                proc.wait(timeout=60)
                self.assertEqual(err, b"")
                self.assertNotEqual(proc.returncode, 0)

    def test_records_shorter_than_190_bytes_are_refused(self):
        # The listing ends as the run does (99, not the short read's 100);
        # the preview names it as the problem the run would meet.
        rec = area("NETMAIL", "C:\\MSG\\NETMAIL", JAM)[:189]
        self.write("keelpost.cfg", config([rec], record_size=189))
        for args, code in (([], 99), (["/J", "D:\\NEW"], 1)):
            with self.subTest(args=args):
                r = subprocess.run(list_command() + args, cwd=self.dir, capture_output=True)
                self.assertEqual(r.returncode, code)
                self.assertEqual(r.stdout,
                                 lines("*** Error: Area record size 189 is smaller than 190."))
                self.assertEqual(r.stderr, b"")
