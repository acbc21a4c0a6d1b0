"""A name stands for a thing only at the moment it is looked at: what a
rename moved is checked at its new name, the directories a run moved
through are still the ones recorded before the table is written, a
directory is the one its path resolves to (not a link on the way), a disk
back under another device number is told by its inode numbers and birth
times, and a rename between two mounts of one file system is a copy."""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import uuid

import peers
from harness import held_at, linux_build_only, lines, status
from keelcfg import area, config
from test_recovery_guards import resealed
from test_journal import CANNOT_FINISH, JAM_EXT, JOURNAL, UNDOING, Guarded, recovery_report

ACCESS_DENIED = "Error: Access denied. Cannot move M:\\MSG\\A.JHR"
IN_USE = "Error unknown, code: 32. Cannot move M:\\MSG\\A.JHR"
RECS = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B")]


def mount(case, *args):
    """mount(8) with args, undone when the case ends; root only."""
    if os.geteuid() != 0:
        peers.lacking("root, to mount a file system for the case")
    r = subprocess.run(["mount"] + list(args), capture_output=True)
    if r.returncode != 0:
        peers.lacking("mount %s: %s" % (" ".join(args), r.stderr.decode().strip()))
    case.addCleanup(umount, args[-1])


def umount(point):
    subprocess.run(["umount", "-l", point], capture_output=True)


def loop_device(case, image):
    """A loop device of its own for image, detached when the case ends:
    a device the case holds keeps its number from any other image,
    whoever else takes loop devices meanwhile."""
    if os.geteuid() != 0:
        peers.lacking("root, to attach a loop device")
    r = subprocess.run(["losetup", "--find", "--show", image], capture_output=True, text=True)
    if r.returncode != 0:
        peers.lacking("losetup --find %s: %s" % (image, r.stderr.strip()))
    device = r.stdout.strip()
    case.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
    return device


def ext4_image(image, *options):
    """A new ext4 file system in the file image, made with options."""
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    r = subprocess.run(["mkfs.ext4", "-q", "-F"] + list(options) + [image], capture_output=True)
    if r.returncode != 0:
        peers.lacking("mkfs.ext4: " + r.stderr.decode().strip())


def byte_copy(point, image, copy):
    """copy: the bytes of image, the disk mounted at point, frozen while
    they are read; the same file system id and inode numbers."""
    subprocess.run(["fsfreeze", "-f", point], check=True)
    try:
        shutil.copyfile(image, copy)
    finally:
        subprocess.run(["fsfreeze", "-u", point], check=True)


@linux_build_only
class CheckedAtTheMove(Guarded):
    """A run held at the rename of A.JHR while another program puts
    something else under its name: that moves back and fails as it would
    have failed before the run."""

    def held_at_first_rename(self):
        self.base("M", "A")
        self.base("M", "B")
        self.write("keelpost.cfg", config(RECS))
        return held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, self.env(), "renameat2",
                       "MSG/A.JHR")

    def test_what_is_put_under_the_name_since_the_listing_does_not_move(self):
        holder = []

        def link(a):
            os.rename(a, a + ".real")
            os.symlink("A.JHR.real", a)

        def fifo(a):
            os.unlink(a)
            os.mkfifo(a)

        def saved_over_and_held(a):
            self.write("m/MSG/A.JHR.new", b"saved anew")
            os.rename(a + ".new", a)
            holder.append(open(a, "rb"))
            self.addCleanup(holder[-1].close)

        for replace, message in ((link, ACCESS_DENIED), (fifo, ACCESS_DENIED),
                                 (saved_over_and_held, IN_USE)):
            with self.subTest(replace.__name__):
                self.setUp()
                proc = self.held_at_first_rename()
                replace(self.path("m/MSG/A.JHR"))
                entries = sorted(os.listdir(self.path("m/MSG")))
                os.kill(proc.pid, signal.SIGCONT)
                proc.wait(timeout=120)
                out = open(self.path(".out"), "rb").read()
                self.assertEqual(proc.returncode, 4, out)
                self.assertIn(lines(message, "*** Stop on error."), out)
                self.assertEqual(self.read("keelpost.cfg"), config(RECS))
                self.assertEqual(sorted(os.listdir(self.path("m/MSG"))), entries)
                self.assertEqual(os.listdir(self.path("n/NEW")), [])
                self.assertIsNone(self.read(JOURNAL))


@linux_build_only
class DirectoryChangedDuringTheRun(Guarded):
    """The new directory renamed away and made anew, or mounted over, while
    the run holds handles of it: nothing is written, and every file goes
    back through the handles to where keelpost.cfg names it."""

    def test_every_file_goes_back_and_keelpost_cfg_is_not_written(self):
        other = tempfile.mkdtemp(prefix="pathhop-e2e-over-")
        self.addCleanup(shutil.rmtree, other, True)

        def renamed_and_made_anew(new):
            os.rename(new, new + ".away")
            os.mkdir(new)

        def mounted_over(new):
            mount(self, "--bind", other, new)

        def disk(new):
            # The bases on the new directory's disk, the root of an ext4
            # image; a byte copy of it as it is before the run (inode
            # numbers and file system id the same) is mounted over it.
            image, copy = self.path("disk.img"), self.path("copy.img")
            ext4_image(image)
            mount(self, loop_device(self, image), new)
            self.roots["M"] = os.path.join(new, "M")
            os.makedirs(os.path.join(new, "M", "MSG"))
            self.base("M", "A")
            self.base("M", "B")
            byte_copy(new, image, copy)
            return copy

        def copy_mounted_over(new, copy):
            mount(self, loop_device(self, copy), new)

        for prepare, change in ((None, renamed_and_made_anew), (None, mounted_over),
                                (disk, copy_mounted_over)):
            with self.subTest(change.__name__):
                self.setUp()
                new = self.path("n/NEW")
                made = prepare(new) if prepare else None
                if not prepare:
                    self.base("M", "A")
                    self.base("M", "B")
                self.write("keelpost.cfg", config(RECS))
                before = self.tree()
                proc = held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, self.env(), "renameat2",
                               "MSG/B.JHR")
                if prepare:
                    change(new, made)
                    self.assertEqual(os.stat(new).st_ino, 2)
                else:
                    change(new)
                os.kill(proc.pid, signal.SIGCONT)
                proc.wait(timeout=120)
                out = open(self.path(".out"), "rb").read()
                self.assertEqual(proc.returncode, 4, out)
                self.assertIn(lines("*** Not the directory the run began with: %s (renamed, "
                                    "replaced or mounted over during the run)"
                                    % os.path.join(os.path.realpath(self.path("n")), "NEW"),
                                    "*** Stop on error."), out)
                self.assertEqual(self.read("keelpost.cfg"), config(RECS))
                if change is not renamed_and_made_anew:
                    umount(new)
                self.assertEqual({k: v for k, v in self.tree().items() if k.startswith("M:")},
                                 {k: v for k, v in before.items() if k.startswith("M:")})
                self.assertIsNone(self.read(JOURNAL))
                while os.path.ismount(new):
                    umount(new)


@linux_build_only
class DiskUnmountedDuringTheRun(Guarded):
    """The new directory's disk (here a bind mount, so that its files
    outlive the unmount) unmounted lazily while the run copies onto it: the
    files there cannot go back. The run says once where they wait and how
    many, keeps the journal, and names the way out, which works."""

    def test_files_that_cannot_go_back_are_counted_and_recovered_once_it_is_back(self):
        disk = self.path("disk")
        os.makedirs(disk)
        new = self.path("n/NEW")
        mount(self, "--bind", disk, new)
        self.base("M", "A")
        self.base("M", "B")
        self.write("keelpost.cfg", config(RECS))
        before = self.tree()
        proc = held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, self.env(), "unlink",
                       "MSG/B.JHR")
        umount(new)
        os.kill(proc.pid, signal.SIGCONT)
        proc.wait(timeout=120)
        out = open(self.path(".out"), "rb").read()
        self.assertEqual(proc.returncode, 4, out)
        self.assertNotIn(b"Cannot move N:", out)
        waiting = len(os.listdir(disk))
        self.assertGreater(waiting, 0)
        self.assertTrue(out.endswith(lines(
            "*** Cannot reach %s: %d files of the run wait to go back."
            % (os.path.join(os.path.realpath(self.path("n")), "NEW"), waiting),
            "*** Mount the disk again (or unmount what is mounted over it), then run "
            "pathhop 'C:\\' to put the files back.",
            "*** Recovery cannot finish: areahop.jnl is kept.")), out)
        self.assertEqual(self.read("keelpost.cfg"), config(RECS))
        self.assertIsNotNone(self.read(JOURNAL))
        mount(self, "--bind", disk, new)
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))


class Killed(Guarded):
    def killed_at(self, call, path, recs):
        """A /M run of recs killed by the fault library just before call."""
        self.write("keelpost.cfg", config(recs))
        env = self.faulted(kill=1, at=1, call=call, path=path)
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=env)
        self.assertEqual(r.rc, -9, r.out)
        self.assertIsNotNone(self.read(JOURNAL))


@linux_build_only
class RecoveryByWhatPathsResolveTo(Killed):
    """Bases on a disk that a stored directory reaches through a link, or
    that comes back under another device number, after a kill."""

    def test_link_to_a_disk_not_mounted_is_not_the_directory(self):
        # M:\MSG is a link to the mount point of a disk (here a bind mount
        # of another directory, so that its files outlive the unmount).
        disk, point = self.path("disk"), self.path("m/point")
        os.makedirs(disk)
        os.makedirs(point)
        os.rmdir(self.path("m/MSG"))
        os.symlink(point, self.path("m/MSG"))
        mount(self, "--bind", disk, point)
        self.base("M", "A")
        before = self.tree()
        self.killed_at("unlink", "MSG/A.JHR", [area("A", "M:\\MSG\\A")])
        journal = self.read(JOURNAL)
        umount(point)
        killed = self.tree()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines("*** Not the directory the interrupted run used: %s (its inode "
                            "number differs: a disk not mounted?)"
                            % os.path.join(os.path.realpath(self.path("m")), "MSG")), r.out)
        self.assertTrue(r.out.endswith(CANNOT_FINISH), r.out)
        self.assertEqual(os.listdir(point), [])
        self.assertEqual(self.tree(), killed)
        self.assertEqual(self.read(JOURNAL), journal)
        # Mounted again, the disk is the directory and recovery finishes.
        mount(self, "--bind", disk, point)
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def loop_disk(self, point, *options):
        """An ext4 image (mkfs.ext4 options) on a loop device of its own
        mounted at point; gives the image and a routine that unmounts it
        and mounts it again on another loop device."""
        image = self.path("disk.img")
        ext4_image(image, *options)
        held = [loop_device(self, image)]
        self.disk_device = held[0]
        mount(self, held[0], point)

        def plugged_in_again():
            # The first loop device stays attached while the image takes
            # another, so that the disk surely comes back under another
            # device number.
            before = os.stat(point).st_dev
            subprocess.run(["umount", point], check=True)
            held.append(loop_device(self, image))
            mount(self, held[-1], point)
            now = os.stat(point).st_dev
            self.assertNotEqual(now, before, "%s and %s, both held, give one device number"
                                % tuple(held[-2:]))
        return image, plugged_in_again

    def test_disk_back_under_another_device_number_is_recovered(self):
        # A's files are all renamed within the disk (only their new places
        # prove MSG); B's are at their old places in SUB.
        point = self.path("m/MSG")
        _, plugged_in_again = self.loop_disk(point)
        os.makedirs(os.path.join(point, "NEW"))
        os.makedirs(os.path.join(point, "SUB"))
        self.roots["N"] = point
        self.base("M", "A")
        self.base("M", "SUB/B")
        recs = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\SUB\\B")]
        before = self.tree()
        self.killed_at("renameat2", "SUB/B.JHR", recs)
        self.assertEqual(sorted(os.listdir(os.path.join(point, "NEW"))),
                         ["A" + e for e in sorted(JAM_EXT)])
        plugged_in_again()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(recovery_report(r.out), lines(UNDOING, status("A", " moved back.")))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def test_disk_back_whose_files_were_all_copied_away_cannot_be_told(self):
        # A was copied off the disk and its sources removed; B, renamed on
        # the scratch volume, was not yet. Nothing on the disk proves it.
        point = self.path("m/MSG")
        _, plugged_in_again = self.loop_disk(point)
        os.makedirs(self.path("m/OTHER"))
        self.base("M", "A")
        for ext in JAM_EXT:
            self.write("m/OTHER/B" + ext, b"B" * 100)
        self.killed_at("renameat2", "OTHER/B.JHR", [area("A", "M:\\MSG\\A"),
                                                    area("B", "M:\\OTHER\\B")])
        self.assertEqual([n for n in os.listdir(point) if n.startswith("A")], [])
        plugged_in_again()
        journal = self.read(JOURNAL)
        killed = self.tree()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertEqual(recovery_report(r.out), lines(
            "*** Cannot tell whether %s is the directory the interrupted run used." % point)
            + CANNOT_FINISH)
        self.assertEqual(self.tree(), killed)
        self.assertEqual(self.read(JOURNAL), journal)

    def test_after_a_reboot_a_device_number_proves_nothing(self):
        # A disk without birth times, killed in a rename, and the journal
        # then read as after a reboot (another boot id). A backup disk
        # (another file system id) on the same loop device is another
        # disk; a journal whose directories gave no lasting id cannot
        # tell its disk from any other.
        for case, refusal in (
                ("backup disk", "*** Not the directory the interrupted run used: %s (another "
                                "file system is mounted there)"),
                ("no lasting id", "*** Cannot tell whether %s is the directory the interrupted "
                                  "run used.")):
            with self.subTest(case):
                self.setUp()
                point = self.path("m/MSG")
                self.loop_disk(point, "-I", "128")
                device = self.disk_device
                new = os.path.join(point, "NEW")
                os.makedirs(new)
                self.roots["N"] = point
                self.base("M", "A")
                self.base("M", "B")
                self.killed_at("renameat2", "MSG/B.JHR", [area("A", "M:\\MSG\\A"),
                                                          area("B", "M:\\MSG\\B")])
                states = [b"\x01" + struct.pack("<QQQ", os.stat(d).st_dev, os.stat(d).st_ino, 0)
                          for d in (point, new)]

                def rebooted(body):
                    with open("/proc/sys/kernel/random/boot_id", "rb") as f:
                        boot = f.read().strip()
                    self.assertEqual(body.count(boot), 1)
                    at = body.index(boot)
                    body[at:at + len(boot)] = b"0" * len(boot)
                    for state in states if case == "no lasting id" else ():
                        self.assertEqual(body.count(state), 1)
                        at = body.index(state) + len(state)
                        body[at:at + 8] = bytes(8)
                self.write(JOURNAL, resealed(self.read(JOURNAL), rebooted))
                if case == "backup disk":
                    umount(point)
                    subprocess.run(["losetup", "-d", device], check=True)
                    backup = self.path("backup.img")
                    ext4_image(backup, "-I", "128")
                    r = subprocess.run(["losetup", device, backup], capture_output=True,
                                       text=True)
                    self.assertEqual(r.returncode, 0, "%s, freed for the backup disk, was taken "
                                     "meanwhile: %s" % (device, r.stderr.strip()))
                    mount(self, device, point)
                    os.makedirs(new)
                    self.base("M", "B")
                    for ext in JAM_EXT:
                        self.write("m/MSG/NEW/A" + ext, b"A on the backup disk")
                    self.assertEqual([os.stat(d).st_ino for d in (point, new)], [2, 12])
                journal, killed = self.read(JOURNAL), self.tree()
                r = self.run_here(["/J", "/GZ", "N:\\NEW"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertIn(lines(refusal % point), r.out)
                self.assertTrue(r.out.endswith(CANNOT_FINISH), r.out)
                self.assertEqual(self.tree(), killed)
                self.assertEqual(self.read(JOURNAL), journal)
                umount(point)

    def test_another_disk_in_its_place_is_never_taken_for_it(self):
        # Two tmpfs mounts give their roots the same inode number; the one
        # mounted over the run's disk is another disk all the same. So is
        # a byte copy of an ext4 disk without birth times (same file
        # system id, root inode 2), on another loop device: the bases that
        # left the run's disk would be moved onto it.
        for kind, refusal in (
                ("tmpfs", "*** Not the directory the interrupted run used: %s (another "
                          "file system is mounted there)"),
                ("ext4 copy", "*** Cannot tell whether %s is the directory the interrupted "
                              "run used.")):
            with self.subTest(kind):
                self.setUp()
                point = self.path("m/MSG")
                if kind == "tmpfs":
                    mount(self, "-t", "tmpfs", "none", point)
                else:
                    image, _ = self.loop_disk(point, "-I", "128")
                self.base("M", "A")
                self.base("M", "B")
                self.killed_at("unlink", "MSG/B.JHR", [area("A", "M:\\MSG\\A"),
                                                       area("B", "M:\\MSG\\B")])
                journal = self.read(JOURNAL)
                inode = os.stat(point).st_ino
                if kind == "tmpfs":
                    mount(self, "-t", "tmpfs", "none", point)
                else:
                    copy = self.path("copy.img")
                    byte_copy(point, image, copy)
                    mount(self, loop_device(self, copy), point)
                self.assertEqual(os.stat(point).st_ino, inode)
                there = sorted(os.listdir(point))
                r = self.run_here(["/J", "/GZ", "N:\\NEW"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertEqual(recovery_report(r.out), lines(refusal % point) + CANNOT_FINISH)
                self.assertEqual(sorted(os.listdir(point)), there)
                self.assertEqual(self.read(JOURNAL), journal)
                while os.path.ismount(point):
                    umount(point)

    def test_another_disk_with_the_same_file_system_id_is_told_by_its_birth_time(self):
        # Two ext4 disks made with one UUID share their file system's id,
        # and their roots the inode number 2; the root's birth time tells
        # the one mounted over the run's disk for another disk all the same.
        if os.geteuid() != 0:
            peers.lacking("root, to mount a loop device")
        point = self.path("m/MSG")
        one = str(uuid.uuid4())
        images = []
        for n, made_at in enumerate(("1000000000", "1000000100")):
            images.append(self.path("disk%d.img" % n))
            with open(images[-1], "wb") as f:
                f.truncate(16 << 20)
            r = subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "256", "-U", one, images[-1]],
                               capture_output=True, env=dict(os.environ,
                                                             E2FSPROGS_FAKE_TIME=made_at))
            if r.returncode != 0:
                peers.lacking("mkfs.ext4: " + r.stderr.decode().strip())
        mount(self, "-o", "loop", images[0], point)
        self.base("M", "A")
        self.killed_at("unlink", "MSG/A.JHR", [area("A", "M:\\MSG\\A")])
        journal = self.read(JOURNAL)
        mount(self, "-o", "loop", images[1], point)
        self.assertEqual(os.stat(point).st_ino, 2)
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines("*** Not the directory the interrupted run used: %s (another file "
                            "system is mounted there)" % point), r.out)
        self.assertEqual(sorted(os.listdir(point)), ["lost+found"])
        self.assertEqual(self.read(JOURNAL), journal)


@linux_build_only
class BackupDiskInItsPlace(Killed):
    """After a kill, a backup disk mounted where the new directory was; the
    drive of the new directory is mapped through a Wine prefix. The
    refusal names the local path the drive resolves to, and says that
    another file system is mounted there."""

    def env(self):
        env = super().env()
        prefix = self.path("prefix")
        link = os.path.join(prefix, "dosdevices", "n:")
        if not os.path.lexists(link):
            os.makedirs(os.path.dirname(link))
            os.symlink(self.path("n"), link)
        env.pop("PATHHOP_DRIVE_N")
        env["WINEPREFIX"] = prefix
        return env

    def test_the_refusal_names_the_drives_local_path_and_the_mount(self):
        self.base("M", "A")
        self.killed_at("renameat2", "MSG/A.JDX", [area("A", "M:\\MSG\\A")])
        journal = self.read(JOURNAL)
        new = self.path("n/NEW")
        mount(self, "-t", "tmpfs", "backup", new)
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines("*** Not the directory the interrupted run used: %s (another file "
                            "system is mounted there)"
                            % os.path.join(os.path.realpath(self.path("n")), "NEW")), r.out)
        self.assertEqual(os.listdir(new), [])
        self.assertEqual(self.read(JOURNAL), journal)


@linux_build_only
class BindMount(Killed):
    """One file system under two mount points: a rename between them fails
    with EXDEV, so the move is a copy, and recovery after a kill treats it
    as one."""

    def test_killed_copy_between_two_mounts_of_one_device_is_undone(self):
        other = self.path("n/NEW")
        disk = self.path("m/NEWDISK")
        os.makedirs(disk)
        mount(self, "--bind", disk, other)
        self.base("M", "A")
        before = self.tree()
        self.killed_at("unlink", "MSG/A.JHR", [area("A", "M:\\MSG\\A")])
        self.assertEqual(sorted(os.listdir(other)), ["A.JDT", "A.JDX", "A.JHR", "A.JLR"])
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(os.listdir(other), [])
        self.assertEqual({k: v for k, v in self.tree().items() if "NEWDISK" not in k}, before)
        self.assertIsNone(self.read(JOURNAL))


@linux_build_only
class SnapshotPutBack(Killed):
    """btrfs: the bases in one subvolume, the new directory in another, so
    that a move between them is a copy. A snapshot of the bases' subvolume
    taken before the tosser's last write, put in the subvolume's place
    after a kill, holds the original files' inode numbers and birth times
    and older bytes: it is another file system all the same, and the run's
    copies, which alone hold the last write, stay."""

    def test_snapshot_in_the_subvolumes_place_is_not_the_directory(self):
        if os.geteuid() != 0:
            peers.lacking("root, to mount a btrfs file system")
        root = peers.btrfs_volume(self, "pathhop-e2e-")
        for sub in ("c", "d"):
            subprocess.run(["btrfs", "subvolume", "create", os.path.join(root, sub)], check=True,
                           capture_output=True)
        self.roots = {"M": os.path.join(root, "c"), "N": os.path.join(root, "d")}
        os.makedirs(self.path_on("M", "MSG"))
        os.makedirs(self.path_on("N", "NEW"))
        self.base("M", "A")
        self.base("M", "B")
        subprocess.run(["btrfs", "subvolume", "snapshot", self.roots["M"],
                        os.path.join(root, "snap")], check=True, capture_output=True)
        with open(self.path_on("M", "MSG/A.JDT"), "ab") as f:
            f.write(b"a message written after the snapshot")
        last = open(self.path_on("M", "MSG/A.JDT"), "rb").read()
        self.killed_at("unlink", "MSG/B.JHR", RECS)
        self.assertFalse(os.path.exists(self.path_on("M", "MSG/A.JDT")))
        journal = self.read(JOURNAL)
        os.rename(self.roots["M"], self.roots["M"] + ".away")
        os.rename(os.path.join(root, "snap"), self.roots["M"])
        killed = self.tree()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines("*** Not the directory the interrupted run used: %s (its file "
                            "system's id differs: a disk not mounted?)"
                            % self.path_on("M", "MSG")), r.out)
        self.assertTrue(r.out.endswith(CANNOT_FINISH), r.out)
        self.assertEqual(self.tree(), killed)
        self.assertEqual(open(self.path_on("N", "NEW/A.JDT"), "rb").read(), last)
        self.assertEqual(self.read(JOURNAL), journal)
        peers.file_system_tried("btrfs", "`tests/e2e/test_identities.py`: the bases in one "
                                "subvolume, the new directory in another (a copy), a run killed "
                                "after its first area, a snapshot put in the subvolume's place, "
                                "then the recovery", 2)

    def path_on(self, drive, name):
        return os.path.join(self.roots[drive], name)
