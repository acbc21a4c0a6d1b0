"""Directory listings that fail, through the fault library: the move of the
file that needed the listing fails with the listing's error code, and the
listing is never taken for an empty directory (the next file reads it
again). Each case runs /J /M /E, so the area that could not follow is put
back whole.

Usage: listing_faults.py PATHHOP FAULT_LIBRARY"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from keelcfg import area, config  # noqa: E402

PATHHOP, LIBRARY = sys.argv[1:3] if len(sys.argv) >= 3 else ("", "")
EXTENSIONS = (".JHR", ".JDX", ".JDT", ".JLR")

# What fails; the source directory and base as on disk (keelpost.cfg says
# M:\MSG\NET); the fault; the error text of the first file's move.
CASES = [
    ("opendir of the new directory", "MSG", "NET",
     {"FAULT_CALL": "opendir", "FAULT_PATH": "drive_n/NEW", "FAULT_ERRNO": "EMFILE"},
     "Out of file handles"),
    ("readdir of the new directory, after its first entry", "MSG", "NET",
     {"FAULT_CALL": "readdir", "FAULT_PATH": "drive_n/NEW", "FAULT_AT": "2",
      "FAULT_ERRNO": "EACCES"},
     "Access denied"),
    ("opendir of the source directory, files in lower case", "MSG", "net",
     {"FAULT_CALL": "opendir", "FAULT_PATH": "drive_m/MSG", "FAULT_ERRNO": "EMFILE"},
     "Out of file handles"),
    ("opendir of the drive, its directory in lower case", "msg", "NET",
     {"FAULT_CALL": "opendir", "FAULT_PATH": "drive_m", "FAULT_ERRNO": "EMFILE"},
     "Out of file handles"),
]


def status(name, tail):
    return name + "." * (54 - len(name)) + tail


def lines(*texts):
    return "".join(t + "\r\n" for t in texts).encode("latin-1")


class ListingFaults(unittest.TestCase):
    def tree(self):
        """Every file of the drives, with its content."""
        files = {}
        for drive in ("drive_m", "drive_n"):
            for top, _, names in os.walk(os.path.join(self.dir, drive)):
                for n in names:
                    with open(os.path.join(top, n), "rb") as f:
                        files[os.path.relpath(os.path.join(top, n), self.dir)] = f.read()
        return files

    def run_case(self, directory, base, fault):
        self.dir = tempfile.mkdtemp(prefix="pathhop-listing-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        run = os.path.join(self.dir, "run")
        for d in (run, os.path.join(self.dir, "drive_m", directory),
                  os.path.join(self.dir, "drive_n", "NEW")):
            os.makedirs(d)
        for ext in EXTENSIONS:
            name = base + (ext.lower() if base.islower() else ext)
            with open(os.path.join(self.dir, "drive_m", directory, name), "wb") as f:
                f.write(name.encode() * 40)
        cfg = config([area("NET", "M:\\MSG\\NET")])
        with open(os.path.join(run, "keelpost.cfg"), "wb") as f:
            f.write(cfg)
        before = self.tree()
        report = os.path.join(self.dir, "fault-report")
        env = dict(os.environ, LD_PRELOAD=LIBRARY, FAULT_REPORT=report,
                   PATHHOP_DRIVE_M=os.path.join(self.dir, "drive_m"),
                   PATHHOP_DRIVE_N=os.path.join(self.dir, "drive_n"), FAULT_AT="1")
        env.update(fault)
        proc = subprocess.run([PATHHOP, "/J", "/M", "/E", "N:\\NEW"], cwd=run, env=env,
                              input=b"\n", capture_output=True, timeout=60)
        with open(report) as f:
            fired = [line for line in f.read().splitlines() if line.startswith("fired ")]
        os.unlink(report)
        return proc, cfg, before, fired

    def test_failed_listing_fails_the_move_that_needed_it(self):
        for what, directory, base, fault, error in CASES:
            with self.subTest(what):
                proc, cfg, before, fired = self.run_case(directory, base, fault)
                self.assertEqual(fired, ["fired %s %s" % (fault["FAULT_CALL"],
                                                          fault.get("FAULT_AT", "1"))])
                self.assertEqual(proc.returncode, 0, proc.stderr)
                prompt = lines("Press Enter to continue or CTRL-C to exit...")
                self.assertEqual(proc.stdout.split(prompt, 1)[1], lines(
                    status("NET", " path changed OK."),
                    "Error: %s. Cannot move M:\\MSG\\NET.JHR" % error,
                    status("NET", " moved back."), status("NET", " path restored."),
                    "Nothing to do."))
                with open(os.path.join(self.dir, "run", "keelpost.cfg"), "rb") as f:
                    self.assertEqual(f.read(), cfg)
                self.assertEqual(self.tree(), before)


if __name__ == "__main__":
    if not PATHHOP:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
