"""A base that another program uses is not moved, and only plain files
move: on one volume and across volumes, with and without /E."""

import fcntl
import os
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys

import jam_writer
import peers
import test_move
from harness import WINDOWS, Scratch, held_at, lines, status
from keelcfg import SQUISH, area, config, with_path

JAM_EXT = test_move.JAM_EXT
SQUISH_EXT = test_move.SQUISH_EXT
IN_USE = "Error unknown, code: 32. Cannot move M:\\MSG\\NET"
DENIED = "Error: Access denied. Cannot move M:\\MSG\\NET"


class Bases(Scratch):
    env = test_move.Moves.env
    base = test_move.Moves.base
    tree = test_move.Moves.tree

    def setUp(self):
        super().setUp()
        self.drive_d = self.path("d")

    def drives(self, across):
        """M: and N: on one volume, or N: on another one."""
        if across:
            self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
            self.addCleanup(shutil.rmtree, self.drive_d, True)
        os.makedirs(os.path.join(self.drive_d, "NEW"), exist_ok=True)

    def run_move(self, *options):
        return self.run_program(["/J", "/M", *options, "N:\\NEW"], env=self.env())

    def held_by(self, command):
        """Starts command, a holder that says "held" once it holds what it
        holds and lets go when its standard input closes; gives a function
        that lets go."""
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        self.assertEqual(proc.stdout.readline().strip(), b"held")

        def finish():
            proc.stdin.close()
            proc.wait(timeout=60)
        return finish


class InUse(Bases):
    RECS = [area("FIRST", "M:\\MSG\\FIRST"), area("NET", "M:\\MSG\\NET")]

    def writer(self, base):
        """A Linux process writing the base; gives a function that ends it
        and tells how many records it wrote."""
        proc = subprocess.Popen([sys.executable, jam_writer.__file__, base],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        self.assertEqual(proc.stdout.readline().strip(), b"ready")

        def finish():
            proc.stdin.close()
            count = int(proc.stdout.readline())
            proc.wait(timeout=60)
            return count
        return finish

    def holder(self, base, ext, mode):
        """Another Windows program holding one file of the base."""
        cmd = os.environ.get("PATHHOP_HOLD_CMD")
        if not cmd:
            peers.lacking("a holder program: PATHHOP_HOLD_CMD names none")
        return self.held_by(shlex.split(cmd) + [base + ext, mode])


    # Who uses the base: the Linux writer, or under Wine a Windows program
    # holding a file without delete sharing, or holding the base's lock.
    USERS = (("held open without delete sharing", ".JDT", "shared"),
             ("lock held", ".JHR", "locked")) if WINDOWS else (("writer", None, None),)

    def test_a_base_in_use_stays_and_loses_no_record(self):
        for across in (False, True):
            for user, ext, mode in self.USERS:
                with self.subTest(across=across, user=user):
                    self.fresh()
                    self.drive_d = self.path("d")
                    self.drives(across)
                    self.check_in_use(ext, mode)

    def check_in_use(self, ext, mode):
        self.base("MSG", "FIRST")
        self.base("MSG", "NET")
        net = self.path("c/MSG/NET")
        open(net + ".JDT", "wb").close()
        self.write("keelpost.cfg", config(self.RECS))
        finish = self.holder(net, ext, mode) if WINDOWS else self.writer(net)
        failures = lines(*[IN_USE + e for e in JAM_EXT])

        r = self.run_move()
        self.assertEqual(r.rc, 4, r.out)
        self.assertTrue(r.out.endswith(lines(status("NET", " path changed OK.")) + failures +
                                       lines("*** Stop on error.",
                                             status("FIRST", " moved back."))), r.out)
        self.assertEqual(r.cfg, config(self.RECS))
        r = self.run_move("/E")
        self.assertEqual(r.rc, 0, r.out)
        self.assertIn(lines(status("NET", " path changed OK.")) + failures +
                      lines(status("NET", " path restored.")), r.out)
        self.assertEqual(r.cfg, config([with_path(self.RECS[0], "N:\\NEW\\FIRST"),
                                        self.RECS[1]]))
        self.assertEqual(sorted(os.listdir(self.path("c/MSG"))), sorted("NET" + e for e in JAM_EXT))

        count = finish()
        if not WINDOWS:
            self.assertGreater(count, 0)
            self.assertEqual(jam_writer.records(net + ".JDT"), list(range(count)))
        before = self.path("c/MSG/NET.JDT")
        with open(before, "rb") as f:
            written = f.read()
        r = self.run_move()
        self.assertEqual(r.rc, 0, r.out)
        self.assertIn(lines(status("NET", " moved OK.")), r.out)
        with open(os.path.join(self.drive_d, "NEW", "NET.JDT"), "rb") as f:
            self.assertEqual(f.read(), written)


class OpenedElsewhere(Bases):
    """A base with a file that another process only reads or has mapped
    (its descriptor closed) stays, on one volume and across volumes: told
    by the kernel's write lease, and by the look in /proc where no lease
    can tell (no leases on the file system, a kernel that grants a lease
    whoever reads the file, a run that neither owns the files nor has
    CAP_LEASE: then the base moved before it has found the kernel's
    leases to tell). A run as the files' owner sees the reader of another
    user by the lease alone: /proc shows it none of that reader's files."""
    RECS = InUse.RECS
    HOLD = ("import mmap, sys\n"
            "f = open(sys.argv[1], 'rb')\n"
            "m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ) if sys.argv[2] == 'mapped' else f\n"
            "if m is not f: f.close()\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n")
    HOLDS = (("read", ".JHR"), ("mapped", ".JDX"))
    LEASES = (("the kernel's", {}), ("none on the file system", {"FAULT_LEASES": "none"}),
              ("granted to all", {"FAULT_LEASES": "blind"}), ("not the owner", None),
              ("the owner, another user reading", "owner"))
    faulted_env = test_move.Moves.faulted_env

    def test_a_base_read_or_mapped_elsewhere_stays(self):
        if WINDOWS:
            return
        for across in (False, True):
            for how, ext in self.HOLDS:
                for leases, fault in self.LEASES:
                    with self.subTest(across=across, how=how, leases=leases):
                        self.fresh()
                        self.drive_d = self.path("d")
                        self.drives(across)
                        self.check_opened(how, ext, fault)

    def check_opened(self, how, ext, fault):
        self.base("MSG", "FIRST")
        self.base("MSG", "NET")
        self.write("keelpost.cfg", config(self.RECS))
        wrap = ()
        env = self.faulted_env(**fault) if isinstance(fault, dict) and fault else self.env()
        if fault is None or fault == "owner":
            if os.geteuid() != 0:
                peers.lacking("root, to run pathhop as another user than the files' reader")
            for e in JAM_EXT:
                os.chown(self.path("c/MSG/NET" + e), 4321, 4321)
            wrap = ["setpriv", "--bounding-set=-lease", "--"]
        if fault == "owner":
            for e in JAM_EXT:
                os.chown(self.path("c/MSG/FIRST" + e), 4321, 4321)
            for top in (self.dir, self.path("c"), self.path("c/MSG"), self.drive_d,
                        os.path.join(self.drive_d, "NEW")):
                os.chmod(top, 0o777)
            os.chmod(self.path("keelpost.cfg"), 0o666)
            wrap = ["setpriv", "--reuid=4321", "--regid=4321", "--clear-groups", "--"]
        before = self.tree()
        let_go = self.held_by([sys.executable, "-c", self.HOLD, self.path("c/MSG/NET" + ext), how])
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=env, wrap=wrap)
        let_go()
        self.assertEqual(r.rc, 4, r.out)
        self.assertTrue(r.out.endswith(lines(status("NET", " path changed OK."),
                                             *[IN_USE + e for e in JAM_EXT],
                                             "*** Stop on error.",
                                             status("FIRST", " moved back."))), r.out)
        self.assertEqual(r.cfg, config(self.RECS))
        self.assertEqual(self.tree(), before)


class LockHeld(Bases):
    """A Squish base whose .SQD lock byte another program holds for writing
    stays where it is, with code 32, on one volume and across volumes:
    also for a run as another user than the holder, which /proc does not
    show the holder's open files to, so that the lock alone tells."""
    RECS = [area("SQ", "M:\\MSG\\SQ", SQUISH)]
    HOLD = ("import fcntl, struct, sys\n"
            "f = open(sys.argv[1], 'r+b')\n"
            "fcntl.fcntl(f, fcntl.F_SETLK, struct.pack('hhqqi', fcntl.F_WRLCK, 0, 0, 1, 0))\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n")

    def hold(self, path):
        """Another program holding the lock byte of path; gives a function
        that lets go."""
        if WINDOWS:
            return InUse.holder(self, path, "", "locked")
        return self.held_by([sys.executable, "-c", self.HOLD, path])

    def test_a_squish_base_whose_lock_is_held_stays(self):
        other_user = ["setpriv", "--reuid=4321", "--regid=4321", "--clear-groups"]
        users = (("the holder's", ()),) if WINDOWS else (("the holder's", ()),
                                                         ("another", other_user))
        for across in (False, True):
            for user, wrap in users:
                with self.subTest(across=across, user=user):
                    if wrap and os.geteuid() != 0:
                        peers.lacking("root, to run pathhop as another user than the holder")
                    self.fresh()
                    self.drive_d = self.path("d")
                    self.drives(across)
                    self.check_lock_held(wrap)

    def check_lock_held(self, wrap):
        self.base("MSG", "SQ", SQUISH_EXT)
        for top in (self.dir, self.path("c"), self.path("c/MSG"), self.drive_d,
                    os.path.join(self.drive_d, "NEW")):
            os.chmod(top, 0o777)
        self.write("keelpost.cfg", config(self.RECS), 0o666)
        before = self.tree()
        let_go = self.hold(self.path("c/MSG/SQ.SQD"))
        r = self.run_program(["/S", "/M", "N:\\NEW"], env=self.env(), wrap=wrap)
        let_go()
        self.assertEqual(r.rc, 4, r.out)
        self.assertTrue(r.out.endswith(lines(
            status("SQ", " path changed OK."),
            *["Error unknown, code: 32. Cannot move M:\\MSG\\SQ" + e for e in SQUISH_EXT],
            "*** Stop on error.")), r.out)
        self.assertEqual(r.cfg, config(self.RECS))
        self.assertEqual(self.tree(), before)


class ChangedDuringCopy(Bases):
    """Across volumes, a program that takes no lock writes into a source,
    saves a new file over it, or rewrites a byte of it and sets its times
    back (its size and mtime stay, only its ctime tells), while pathhop
    copies it (the fault library changes it at the copy's first call):
    the source stays whole at its old place with the change, and fails as
    a file in use."""
    RECS = InUse.RECS
    faulted_env = test_move.Moves.faulted_env
    fired = test_move.Moves.fired

    def test_a_source_changed_during_its_copy_stays(self):
        for change in ("append", "replace", "rewrite"):
            for stop in (True, False):
                with self.subTest(change=change, stop=stop):
                    self.fresh()
                    self.drive_d = self.path("d")
                    self.drives(True)
                    self.check_changed(change, stop)

    def check_changed(self, change, stop):
        self.base("MSG", "FIRST")
        self.base("MSG", "NET")
        jdt = self.path("c/MSG/NET.JDT")
        with open(jdt, "rb") as f:
            old = f.read()
        changed = {"append": old + b"changed by another program\n",
                   "replace": b"changed by another program\n",
                   "rewrite": b"X" + old[1:]}[change]
        kept = os.stat(jdt)
        self.write("keelpost.cfg", config(self.RECS))
        # The copy's first call: copy_file_range, or sendfile where the two
        # file systems refused copy_file_range for an earlier file. Where a
        # lease is held on the source while it is copied, a writer's open
        # waits until the copy has closed it: the change is made during the
        # copy where no lease tells, as on a file system without leases.
        env = self.faulted_env(FAULT_CALL="copy_file_range,sendfile", FAULT_PATH="MSG/NET.JDT",
                               FAULT_AT="1", FAULT_ACTION=change, FAULT_LEASES="none")
        if env is None:
            return
        r = self.run_program(["/J", "/M"] + ([] if stop else ["/E"]) + ["N:\\NEW"], env=env)
        self.assertIn(self.fired(), (["fired copy_file_range 1"], ["fired sendfile 1"]))
        # The change fails the .JDT at the area's turn, and the copies go.
        # A source saved over frees its old inode once its copy is closed;
        # another process may have a new file under that number open when
        # the run looks for open files at the turn, and then the whole base
        # counts as in use: every file fails with 32 before any finishes.
        failures = [(lines(IN_USE + ".JDT"), lines(status("NET", " moved back.")))]
        if change == "replace":
            failures.append((b"".join(lines(IN_USE + e) for e in JAM_EXT), b""))
        if stop:
            self.assertEqual(r.rc, 4, r.out)
            self.assertTrue(any(r.out.endswith(failure + lines("*** Stop on error.") + back +
                                               lines(status("FIRST", " moved back.")))
                                for failure, back in failures), r.out)
            self.assertEqual(r.cfg, config(self.RECS))
        else:
            self.assertEqual(r.rc, 0, r.out)
            self.assertTrue(any(failure + back + lines(status("NET", " path restored.")) in r.out
                                for failure, back in failures), r.out)
            self.assertEqual(r.cfg, config([with_path(self.RECS[0], "N:\\NEW\\FIRST"),
                                            self.RECS[1]]))
        with open(jdt, "rb") as f:
            self.assertEqual(f.read(), changed)
        if change == "rewrite":
            now = os.stat(jdt)
            self.assertEqual((now.st_size, now.st_mtime_ns), (kept.st_size, kept.st_mtime_ns))
            self.assertNotEqual(now.st_ctime_ns, kept.st_ctime_ns)
        self.assertEqual(sorted(n for n in os.listdir(self.path("c/MSG")) if n.startswith("NET")),
                         sorted("NET" + e for e in JAM_EXT))
        self.assertEqual([n for n in os.listdir(os.path.join(self.drive_d, "NEW"))
                          if not n.startswith("FIRST")], [])


def locks_on(path):
    """The locks and leases that /proc/locks shows on the file at path, by
    kind and type: ("OFDLCK", "READ"), ("LEASE", "WRITE"), ..."""
    inode = os.stat(path).st_ino
    kinds = []
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            if fields[1] == "->":
                continue
            identity = [x for x in fields if x.count(":") == 2][0]
            if int(identity.split(":")[2]) == inode:
                kinds.append((fields[1], fields[3]))
    return kinds


def lock_refused(path):
    """For a POSIX record lock and an open file description lock: whether
    a write lock of byte 0 of path, without waiting, is refused."""
    refused = []
    fd = os.open(path, os.O_RDWR)
    try:
        for command in (fcntl.F_SETLK, getattr(fcntl, "F_OFD_SETLK", 37)):
            try:
                fcntl.fcntl(fd, command, struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0))
            except OSError:
                refused.append(True)
                continue
            fcntl.fcntl(fd, command, struct.pack("hhqqi", fcntl.F_UNLCK, os.SEEK_SET, 0, 1, 0))
            refused.append(False)
    finally:
        os.close(fd)
    return refused


class HeldInTheMove(Bases):
    """The run held by the fault library inside the move of a base (the
    Linux build only), while another process opens the base or tries its
    lock."""
    RECS = [area("NET", "M:\\MSG\\NET")]

    def held(self, across, call, on=None, leases=None):
        """A fresh scratch directory, the run held before its first call
        of call (on the file on, relative to it), with the fault library's
        leases (FAULT_LEASES) where leases names some; gives the run and
        the tree before it."""
        self.fresh()
        self.drive_d = self.path("d")
        self.drives(across)
        self.base("MSG", "NET")
        self.write("keelpost.cfg", config(self.RECS))
        before = self.tree()
        path = self.path(on) if on else None
        env = dict(self.env(), **({"FAULT_LEASES": leases} if leases else {}))
        return held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, env, call, path), before

    def go_on(self, proc):
        os.kill(proc.pid, signal.SIGCONT)
        proc.wait(timeout=120)
        return proc.returncode, self.read(".out")

    def test_a_base_opened_after_its_copy_stays(self):
        # Across volumes the leases and the look as the base is copied find
        # nothing; a reader that opens the base once its copies are made,
        # before they are flushed, is found at the area's turn, by the
        # lease or, where no lease tells, by the look after the window's
        # copies, and the base stays whole where it was.
        if WINDOWS:
            return
        for leases in (None, "none"):
            with self.subTest(leases=leases or "the kernel's"):
                self.check_opened_after_copy(leases)

    def check_opened_after_copy(self, leases):
        proc, before = self.held(True, "syncfs", leases=leases)
        with open(self.path("c/MSG/NET.JDT"), "rb"):
            rc, out = self.go_on(proc)
        self.assertEqual(rc, 4, out)
        self.assertTrue(out.endswith(lines(status("NET", " path changed OK."),
                                           *[IN_USE + e for e in JAM_EXT]) +
                                     lines("*** Stop on error.")), out[-400:])
        self.assertEqual(self.read("keelpost.cfg"), config(self.RECS))
        self.assertEqual(self.tree(), before)

    def test_the_base_lock_is_held_during_the_move(self):
        # A peer that locks byte 0 of the .JHR before it writes cannot,
        # while pathhop moves the base: in the rename on one volume, in
        # the copy across volumes. In the rename each file's write lease
        # is held as well, and across volumes a file's lease while it is
        # copied: another program's open waits (the run is sent the
        # lease's break signal and goes on), and the base moves.
        if WINDOWS:
            return
        for across in (False, True):
            with self.subTest(across=across):
                proc, before = self.held(across, *(("copy_file_range,sendfile", "c/MSG/NET.JDT")
                                                   if across else ("renameat2", "c/MSG/NET.JHR")))
                jhr = self.path("c/MSG/NET.JHR")
                if across:
                    self.assertEqual(lock_refused(jhr), [True, True])
                    self.assertIn(("LEASE", "WRITE"), locks_on(self.path("c/MSG/NET.JDT")))
                else:
                    self.assertIn(("OFDLCK", "READ"), locks_on(jhr))
                    for e in JAM_EXT:
                        self.assertIn(("LEASE", "WRITE"), locks_on(self.path("c/MSG/NET" + e)))
                with self.assertRaises(BlockingIOError):
                    os.open(self.path("c/MSG/NET.JDT"), os.O_RDONLY | os.O_NONBLOCK)
                rc, out = self.go_on(proc)
                self.assertEqual(rc, 0, out)
                moved = os.path.join(self.drive_d, "NEW", "NET.JHR")
                self.assertEqual(self.tree(), {k.replace("c/MSG/", "D:NEW/"): v
                                               for k, v in before.items()})
                self.assertEqual(lock_refused(moved), [False, False])


    def test_a_source_opened_at_its_turn_stays(self):
        # Across volumes each source's lease is held from the look at the
        # area's turn until its removal: a program that begins to open one
        # meanwhile waits, and that source stays, failing as a file in use.
        if WINDOWS:
            return
        proc, before = self.held(True, "unlink", "c/MSG/NET.JHR")
        with self.assertRaises(BlockingIOError):
            os.open(self.path("c/MSG/NET.JDT"), os.O_RDONLY | os.O_NONBLOCK)
        rc, out = self.go_on(proc)
        self.assertEqual(rc, 4, out)
        self.assertTrue(out.endswith(lines(IN_USE + ".JDT", "*** Stop on error.",
                                           status("NET", " moved back."))), out[-400:])
        self.assertEqual(self.read("keelpost.cfg"), config(self.RECS))
        self.assertEqual(self.tree(), before)


class OddFiles(Bases):
    """A .JDT that is no plain file: never opened, refused with code 5,
    except a link whose target is absolute, which moves as a link."""

    def make(self, kind, where):
        if kind == "FIFO":
            os.mkfifo(where)
        elif kind == "socket":
            s = socket.socket(socket.AF_UNIX)
            s.bind(where)
            self.addCleanup(s.close)
        elif kind == "directory":
            os.mkdir(where)
        elif kind == "absolute link":
            os.symlink(self.path("target"), where)
        else:
            os.symlink("../target", where)

    # Wine shows only directories as such; the POSIX kinds are Linux's.
    KINDS = ("directory",) if WINDOWS else (
        "FIFO", "socket", "directory", "absolute link", "relative link")

    def test_only_plain_files_and_absolute_links_move(self):
        for across in (False, True):
            for kind in self.KINDS:
                with self.subTest(across=across, kind=kind):
                    self.fresh()
                    self.drive_d = self.path("d")
                    self.drives(across)
                    self.check_odd(kind)

    def check_odd(self, kind):
        self.base("MSG", "NET", (".JHR", ".JDX", ".JLR"))
        self.write("target", b"text")
        jdt = self.path("c/MSG/NET.JDT")
        self.make(kind, jdt)
        recs = [area("NET", "M:\\MSG\\NET")]
        self.write("keelpost.cfg", config(recs))
        r = self.run_move()
        moved = os.path.join(self.drive_d, "NEW", "NET.JDT")
        if kind == "absolute link":
            self.assertEqual(r.rc, 0, r.out)
            self.assertEqual(os.readlink(moved), self.path("target"))
            self.assertFalse(os.path.lexists(jdt))
            self.assertEqual(self.read("target"), b"text")
            return
        self.assertEqual(r.rc, 4, r.out)
        self.assertTrue(r.out.endswith(lines(DENIED + ".JDT", "*** Stop on error.",
                                             status("NET", " moved back."))), r.out)
        self.assertEqual(sorted(os.listdir(self.path("c/MSG"))), sorted("NET" + e for e in JAM_EXT))
        self.assertEqual(os.listdir(os.path.join(self.drive_d, "NEW")), [])
        self.assertEqual(r.cfg, config(recs))
