"""pathhop-list: each area's name, group letter, format and stored path."""

import os
import shlex
import subprocess

import peers
from harness import Scratch, lines
from keelcfg import JAM, SQUISH, area, config


class List(Scratch):
    def test_areas_before_and_after_a_run(self):
        cmd = os.environ.get("PATHHOP_LIST_CMD")
        if not cmd:
            peers.lacking("pathhop-list: PATHHOP_LIST_CMD names no program to run")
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
        self.assertEqual(missing.stdout, lines("*** Error opening nothing.cfg!"))

    def test_output_closed_by_its_reader_ends_the_listing_quietly(self):
        # As ls | head -1: no runtime error once head has what it wanted.
        cmd = os.environ.get("PATHHOP_LIST_CMD")
        if not cmd:
            peers.lacking("pathhop-list: PATHHOP_LIST_CMD names no program to run")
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
