"""Bases on a FAT or exFAT disk through its FUSE driver (fusefat,
exfat-fuse), as sysops keep them on sticks: neither renameat2 with
RENAME_NOREPLACE nor link(2) works there, and fusefat takes no mode. The
way back publishes into such a disk with a check that the name is free,
and a copy into it leaves behind what it cannot hold."""

import os
import shutil
import shlex
import signal
import subprocess

import peers
from harness import held_at, linux_build_only, lines, status
from keelcfg import area, config
from test_journal import JOURNAL, Guarded

RECS = [area(n, "M:\\MSG\\" + n) for n in ("A", "B", "C")]
MOVED = [area(n, "N:\\NEW\\" + n) for n in ("A", "B", "C")]
IMAGE_SIZE = 32 << 20


def run_tool(case, command, why):
    """Runs command, which must work; the case lacks why when it fails or
    is not installed."""
    try:
        r = subprocess.run(command, capture_output=True)
    except FileNotFoundError:
        peers.lacking("%s: %s is not installed" % (why, command[0]))
    if r.returncode != 0:
        peers.lacking("%s: %s" % (why, (r.stdout + r.stderr).decode().strip()))
    return r.stdout.decode().strip()


def unmount(point):
    subprocess.run(["umount", "-l", point], capture_output=True)


def fusefat(case, image, point):
    """A FAT image mounted read-write through fusefat."""
    run_tool(case, ["mkfs.vfat", image], "a FAT image")
    run_tool(case, ["fusefat", "-o", "rw+", image, point], "fusefat")


def exfat_fuse(case, image, point):
    """An exFAT image on a "loop" device mounted through exfat-fuse."""
    run_tool(case, ["mkfs.exfat", image], "an exFAT image")
    device = run_tool(case, ["losetup", "-f", "--show", image], "a loop device")
    case.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
    run_tool(case, ["mount.exfat-fuse", device, point], "exfat-fuse")


DRIVERS = (fusefat, exfat_fuse)


def tried(driver):
    name = {"fusefat": "FAT through fusefat", "exfat_fuse": "exFAT through exfat-fuse"}
    peers.file_system_tried(name.get(driver.__name__, driver.__name__),
                            "`tests/e2e/test_fat_volumes.py`: bases moved out of the disk and "
                            "back into it, moved into it, and a name taken on the way back; "
                            "syncfs sends a FUSE driver no flush, so each copy into the disk "
                            "is fsynced before its name is published")


@linux_build_only
class FatVolumes(Guarded):
    def on_fat(self, driver, drive):
        """Drive's directory becomes the root of a new disk of driver."""
        if os.geteuid() != 0:
            peers.lacking("root, to mount a FUSE file system")
        image = self.path(driver.__name__ + ".img")
        with open(image, "wb") as f:
            f.truncate(IMAGE_SIZE)
        point = self.path(drive.lower())
        shutil.rmtree(point)
        os.makedirs(point)
        driver(self, image, point)
        self.addCleanup(unmount, point)
        os.makedirs(os.path.join(point, {"M": "MSG", "N": "NEW"}[drive]))

    def bases(self):
        for name in ("A", "B", "C"):
            self.base("M", name)
        self.write("keelpost.cfg", config(RECS))

    def bases_on_the_disk_with_c_taken(self, driver):
        """A fresh case: the bases on a disk of driver, and C's destination
        taken, so that a run stops at C and moves A and B back."""
        self.setUp()
        self.on_fat(driver, "M")
        self.bases()
        self.write("n/NEW/C.JDT", b"another base's")

    def test_the_way_back_publishes_into_the_disk(self):
        """A and B are copied out of the disk; C's destination is taken,
        so the run stops and every file goes back into it."""
        for driver in DRIVERS:
            with self.subTest(driver.__name__):
                self.bases_on_the_disk_with_c_taken(driver)
                before = self.tree()
                r = self.run_here(["/J", "/M", "N:\\NEW"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertIn(lines(status("C", " moved back."), status("B", " moved back."),
                                    status("A", " moved back.")), r.out)
                self.assertEqual(self.tree(), before)
                self.assertEqual(self.read("keelpost.cfg"), config(RECS))
                self.assertIsNone(self.read(JOURNAL))
                tried(driver)

    def test_a_name_taken_on_the_way_back_is_never_replaced(self):
        """Another program makes A.JHR at its old place while the copies
        back wait for their flush: that file stays as it is, A.JHR stays
        at the new place and the journal is kept."""
        for driver in DRIVERS:
            with self.subTest(driver.__name__):
                self.bases_on_the_disk_with_c_taken(driver)
                base = self.read("m/MSG/A.JHR")
                proc = held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, self.env(), "syncfs",
                               "m/MSG")
                self.write("m/MSG/A.JHR", b"made meanwhile")
                os.kill(proc.pid, signal.SIGCONT)
                proc.wait(timeout=120)
                out = open(self.path(".out"), "rb").read()
                self.assertEqual(proc.returncode, 4, out)
                self.assertEqual(self.read("m/MSG/A.JHR"), b"made meanwhile")
                self.assertEqual(self.read("n/NEW/A.JHR"), base)
                self.assertIsNotNone(self.read(JOURNAL))
                tried(driver)

    def test_a_move_into_the_disk_leaves_behind_what_it_cannot_hold(self):
        """Into fusefat, which refuses a mode with ENOSYS (and keeps no
        time given), the copies go with the mode of the disk; exFAT keeps
        their modification time."""
        for driver in DRIVERS:
            with self.subTest(driver.__name__):
                self.setUp()
                self.on_fat(driver, "N")
                self.bases()
                for name in os.listdir(self.path("m/MSG")):
                    path = os.path.join(self.path("m/MSG"), name)
                    os.chmod(path, 0o640)
                    os.utime(path, ns=(1600000000 * 10**9, 1600000000 * 10**9))
                before = {k.replace("M:MSG", "N:NEW"): v for k, v in self.tree().items()}
                r = self.run_here(["/J", "/M", "N:\\NEW"])
                self.assertEqual(r.rc, 0, r.out)
                self.assertEqual(self.tree(), before)
                self.assertEqual(self.read("keelpost.cfg"), config(MOVED))
                for name in os.listdir(self.path("n/NEW")) if driver is exfat_fuse else ():
                    st = os.stat(os.path.join(self.path("n/NEW"), name))
                    self.assertEqual(st.st_mtime_ns, 1600000000 * 10**9, name)
                self.assertIsNone(self.read(JOURNAL))
                tried(driver)

    def test_each_copy_into_the_disk_is_flushed_on_its_own(self):
        """syncfs sends the FUSE driver no flush: each copy into the disk is
        flushed (fsync) before it is published, and a copy whose flush
        fails fails its area, which stays where it was."""
        for at in (None, "1"):
            with self.subTest(fault_at=at):
                self.setUp()
                self.on_fat(fusefat, "N")
                self.bases()
                before = self.tree()
                fault = dict(call="fsync", path="NEW/.pathhop-")
                env = self.faulted(**(dict(fault, at=at) if at else fault))
                r = self.run_program(["/J", "/M", "N:\\NEW"], env=env)
                report = open(self.report, "rb").read().decode().splitlines()
                if at is None:
                    self.assertEqual(r.rc, 0, r.out)
                    self.assertIn("call fsync 12", report)  # the 12 copies of A, B and C
                    self.assertEqual(self.read("keelpost.cfg"), config(MOVED))
                    continue
                self.assertEqual(self.fired(), ["fired fsync 1"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertEqual(self.tree(), before)
                self.assertEqual(self.read("keelpost.cfg"), config(RECS))
                self.assertIsNone(self.read(JOURNAL))

    def test_an_old_directory_that_takes_no_file_back_refuses_the_run(self):
        """Where the publish of a file made in the disk's directory fails,
        no file leaves it: the run is refused with one line that names
        the directory, and the preview foresees it."""
        self.on_fat(fusefat, "M")
        self.bases()
        before = self.tree()
        env = self.faulted(call="renameat2", path="MSG/.pathhop-", at="1")
        refusal = ("*** No file could be moved back into %s (code 5): nothing is moved."
                   % os.path.realpath(self.path("m/MSG")))
        lister = os.environ.get("PATHHOP_LIST_CMD")
        if not lister:
            peers.lacking("pathhop-list: PATHHOP_LIST_CMD names none")
        r = subprocess.run(shlex.split(lister) + ["/J", "/M", "N:\\NEW"], cwd=self.dir, env=env,
                           capture_output=True)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn((refusal + " The run ends with exit code 4.\n").encode(), r.stdout)
        self.assertEqual(self.tree(), before)
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=env)
        self.assertEqual(r.rc, 4, r.out)
        self.assertTrue(r.out.endswith(lines(refusal)), r.out)
        self.assertEqual(self.tree(), before)
        self.assertEqual(self.read("keelpost.cfg"), config(RECS))
        self.assertIsNone(self.read(JOURNAL))
