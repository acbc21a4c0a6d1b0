"""Opening keelpost.cfg and the run log, the start lines and the pause."""

import os
import re
import shlex
import shutil
import subprocess

import peers
from harness import (BANNER, PROMPT, WINDOWS, Scratch, head_lines, linux_build_only, lines,
                     program, stamped, status)
import keelcfg as cfgbuild
from keelcfg import area, config
from test_journal import CONSOLE_FAILED, JOURNAL, Guarded

EMPTY_CFG = cfgbuild.config([])
NOTHING = head_lines(b"D:\\NEW\\", 0, 4644) + lines("Nothing to do.")


class ConfigOpen(Scratch):
    def test_missing_or_read_only_or_not_a_file(self):
        def missing():
            pass

        def read_only():
            self.write("keelpost.cfg", EMPTY_CFG, mode=0o444)

        def directory():
            os.mkdir(self.path("keelpost.cfg"))

        for prepare in (missing, read_only, directory):
            with self.subTest(prepare.__name__):
                self.fresh()
                prepare()
                r = self.run_program(["/J", "D:\\NEW"])
                self.assertEqual(r.out, lines(BANNER, "*** Error opening keelpost.cfg!"))
                self.assertEqual(r.rc, 2)
                self.assertIsNone(r.log)

    def test_a_file_with_any_write_bit_is_opened_and_rewritten(self):
        # Read-only means no write permission bit at all: a keelpost.cfg
        # and a log that only their group may write are not.
        self.write("keelpost.cfg", HeldByAnotherProgram.CFG, mode=0o464)
        self.write("areahop.log", b"old lines\r\n", mode=0o464)
        r = self.run_program(["/J", "D:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(r.cfg, HeldByAnotherProgram.NEW_CFG)
        self.assertTrue(r.log.startswith(b"old lines\r\n\n*** Started at: "), r.log)
        self.assertTrue(r.log.endswith(lines("*** OK.")), r.log)


class HeldByAnotherProgram(Scratch):
    """keelpost.cfg held open by another program during the run. Windows
    share modes: read and write sharing lets the run go on, none refuses
    it. POSIX has no share modes, so the Linux build has only the first."""

    CFG = cfgbuild.config([cfgbuild.area("NETMAIL", "C:\\MSG\\NETMAIL", cfgbuild.JAM)])
    NEW_CFG = cfgbuild.config([cfgbuild.area("NETMAIL", "D:\\NEW\\NETMAIL", cfgbuild.JAM)])

    def hold(self, mode):
        """Starts a holder of keelpost.cfg; gives a function that lets go."""
        if not WINDOWS:
            held = open(self.path("keelpost.cfg"), "r+b")
            return held.close
        cmd = os.environ.get("PATHHOP_HOLD_CMD")
        if not cmd:
            peers.lacking("a holder program: PATHHOP_HOLD_CMD names none")
        proc = subprocess.Popen(shlex.split(cmd) + ["keelpost.cfg", mode], cwd=self.dir,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(proc.stdout.readline().strip(), b"held")

        def let_go():
            proc.stdin.close()
            proc.wait(timeout=60)
        return let_go

    def run_while_held(self, mode):
        self.write("keelpost.cfg", self.CFG)
        let_go = self.hold(mode)
        try:
            return self.run_program(["/J", "D:\\NEW"])
        finally:
            let_go()

    def test_shared_hold_lets_the_run_go_on(self):
        r = self.run_while_held("shared")
        self.assertEqual(r.rc, 0)
        self.assertEqual(self.read("keelpost.cfg"), self.NEW_CFG)

    if WINDOWS:  # POSIX has no share modes: nothing holds a file exclusively
        def test_exclusive_hold_is_refused(self):
            r = self.run_while_held("exclusive")
            self.assertEqual(r.out, lines(BANNER, "*** Error opening keelpost.cfg!"))
            self.assertEqual(r.rc, 2)
            self.assertEqual(self.read("keelpost.cfg"), self.CFG)
            self.assertIsNone(r.log)


class RunLog(Scratch):
    def test_new_log_holds_the_run_without_banner_or_prompt(self):
        r = self.run_program(["/J", "D:\\NEW"], cfg=EMPTY_CFG, stdin=b"")
        self.assertEqual(r.rc, 0)
        self.assertEqual(stamped(r.log), NOTHING)
        self.assertTrue(r.log.startswith(b"\n*** Started at: "))
        self.assertEqual(stamped(r.out), lines(BANNER) + NOTHING.replace(
            b"Selected group: *\n\r\n", b"Selected group: *\n\r\n" + lines(PROMPT)))

    def test_append_and_end_of_file_mark(self):
        old = b"x" * 300
        cases = [
            (old, old),                                   # appended at the end
            (old + b"\x1aafter", old),                    # cut at the mark
            (old[:200] + b"\x1a" + old[:100], old[:200]),  # in the last 128 bytes
            (old[:100] + b"\x1a" + old[:200], old[:100] + b"\x1a" + old[:200]),  # before them
            (b"ab\x1acd\x1aef", b"ab"),                   # the first mark counts
            (b"", b""),
        ]
        for log, kept in cases:
            with self.subTest(log=log[-20:]):
                self.fresh()
                r = self.run_program(["/J", "D:\\NEW"], cfg=EMPTY_CFG, log=log)
                self.assertEqual(r.rc, 0)
                self.assertEqual(r.log[:len(kept)], kept)
                self.assertEqual(stamped(r.log[len(kept):]), NOTHING)

    def test_read_only_log_is_a_runtime_abort(self):
        self.write("areahop.log", b"old lines\r\n", mode=0o444)
        r = self.run_program(["/J", "D:\\NEW"], cfg=EMPTY_CFG)
        self.assertEqual(r.rc, 5)
        self.assertRegex(r.err, rb"^Runtime error 5 at 0002[0-9A-F]{4} TID=1\.\r\n$")
        self.assertEqual(r.log, b"old lines\r\n")
        self.assertEqual(r.out, lines(BANNER))

    @linux_build_only
    def test_the_area_lines_are_on_disk_before_the_table_is_written(self):
        # A rewrite without /M, whose area lines wait in memory until the
        # log is flushed before the table write.
        if not shutil.which("strace"):
            peers.lacking("strace, to see the order of the run's writes and flushes")
        trace = self.path(".trace")
        r = self.run_program(["/J", "D:\\NEW"], cfg=HeldByAnotherProgram.CFG, wrap=[
            "strace", "-f", "-qq", "-y", "-s", "65536", "-e",
            "trace=write,pwrite64,pwritev,pwritev2,fsync,fdatasync", "-o", trace],
            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))  # no leak check under ptrace
        self.assertEqual(r.rc, 0, r.out)
        calls = []
        with open(trace, encoding="latin-1") as f:
            for line in f:
                call = re.match(r"^\d+ +(\w+)\(\d+<([^>]*)>", line)
                if call:
                    calls.append((call.group(1), os.path.basename(call.group(2)), line))
        table = [i for i, (name, on, _) in enumerate(calls)
                 if on == "keelpost.cfg" and name.startswith("pwrite")]
        self.assertTrue(table, "no write of keelpost.cfg seen")
        before = calls[:table[0]]
        lines_written = [i for i, (name, on, text) in enumerate(before)
                         if on == "areahop.log" and "write" in name and
                         "NETMAIL" in text and "path changed OK." in text]
        self.assertTrue(lines_written, "the area's line is not in the log before the table")
        self.assertTrue([name for name, on, _ in before[lines_written[-1] + 1:]
                         if on == "areahop.log" and name in ("fsync", "fdatasync")],
                        "the log is not flushed after its area lines and before the table")


    @linux_build_only
    def test_the_last_line_is_on_disk_when_the_console_fails(self):
        # The reader of the console goes away at the pause: the run's next
        # line fails (EPIPE), and the log, the only record left, ends with
        # the report, flushed after its last write.
        if not shutil.which("strace"):
            peers.lacking("strace, to see the order of the run's writes and flushes")
        self.write("keelpost.cfg", HeldByAnotherProgram.CFG)
        trace = self.path(".trace")
        reader, writer = os.pipe()
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-y", "-e", "trace=pwrite64,pwritev,pwritev2,fsync,fdatasync",
             "-o", trace] + program() + ["/J", "D:\\NEW"], cwd=self.dir, stdin=subprocess.PIPE,
            stdout=writer, stderr=subprocess.DEVNULL,
            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        os.close(writer)
        seen = b""
        while not seen.endswith(lines(PROMPT)):
            chunk = os.read(reader, 65536)
            if not chunk:
                proc.kill()
                proc.wait()
                self.fail("no pause: %r" % seen)
            seen += chunk
        os.close(reader)
        proc.communicate(b"\n", timeout=120)
        self.assertEqual(proc.returncode, 32)
        self.assertRegex(self.read("areahop.log"), CONSOLE_FAILED)
        calls = []
        with open(trace, encoding="latin-1") as f:
            for line in f:
                call = re.match(r"^\d+ +(\w+)\(\d+<([^>]*)>", line)
                if call and os.path.basename(call.group(2)) == "areahop.log":
                    calls.append(call.group(1))
        writes = [i for i, name in enumerate(calls) if name.startswith("pwrite")]
        self.assertTrue(writes, "no write of areahop.log seen")
        self.assertIn("fsync", calls[writes[-1] + 1:], "the log's last line is not flushed")


class Pause(Scratch):
    def test_one_line_is_read_and_the_rest_left(self):
        cases = [(b"", 0), (b"\n", 1), (b"\nmore", 1), (b"\r\nmore", 2), (b"\rmore", 1),
                 (b"\r", 1), (b"abc\x1amore", 3), (b"\x1a", 0), (b"abc", 3),
                 (b"\xff\x00x\nmore", 4)]
        for stdin, left_at in cases:
            with self.subTest(stdin=stdin):
                self.fresh()
                r = self.run_program(["/J", "D:\\NEW"], cfg=EMPTY_CFG, stdin=stdin)
                self.assertEqual(r.rc, 0)
                self.assertTrue(r.out.endswith(lines("Nothing to do.")))
                self.assertEqual(self.stdin_left_at, left_at)


class ConsoleFailure(Scratch):
    def test_full_stdout_is_a_runtime_abort_before_anything_opens(self):
        with open("/dev/full", "wb") as full:
            r = self.run_program(["/J", "D:\\NEW"], cfg=EMPTY_CFG, stdout=full)
        self.assertEqual(r.rc, 112)
        self.assertRegex(r.err, rb"^Runtime error 112 at 0001[0-9A-F]{4} TID=1\.\r\n$")
        self.assertIsNone(r.log)


class LogIsAFileOfTheRun(Guarded):
    """areahop.log that is keelpost.cfg, the journal or a base file under
    another name (a link): the run refuses before anything is cut or
    written, and nothing changes. keelpost.cfg ends with a byte 26 in its
    last 128 bytes, where a log would be cut."""

    TAIL = b"tail\x1aafter the mark"

    def refused(self, r, name):
        self.assertEqual(r.rc, 2, r.out)
        self.assertTrue(r.out.endswith(lines(
            "*** Error: areahop.log is the same file as %s: nothing changed." % name)), r.out)

    def setup_area(self):
        self.base("M", "A")
        self.write("keelpost.cfg", config([area("A", "M:\\MSG\\A")], tail=self.TAIL))
        return self.read("keelpost.cfg")

    def test_keelpost_cfg_or_journal_is_never_the_log(self):
        links = {"symbolic": lambda: os.symlink("keelpost.cfg", self.path("areahop.log")),
                 "hard": lambda: os.link(self.path("keelpost.cfg"), self.path("areahop.log"))}
        for kind, link in links.items():
            with self.subTest(link=kind):
                self.setUp()
                cfg = self.setup_area()
                before = self.tree()
                link()
                r = self.run_here(["/J", "/M", "N:\\NEW"])
                self.refused(r, "keelpost.cfg")
                self.assertEqual(r.out, lines(BANNER, "*** Error: areahop.log is the same file "
                                              "as keelpost.cfg: nothing changed."))
                self.assertEqual(self.read("keelpost.cfg"), cfg)
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.read(JOURNAL))
        # A killed run's journal: recovery does not begin.
        if WINDOWS or not os.environ.get("PATHHOP_FAULT_LIBRARY"):
            return
        self.setUp()
        self.setup_area()
        killed = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call="renameat2,rename,link", path="m/MSG/A.JDX", at=1, kill=1))
        self.assertEqual(killed.rc, -9)
        journal, tree, cfg = self.read(JOURNAL), self.tree(), self.read("keelpost.cfg")
        os.unlink(self.path("areahop.log"))
        os.symlink(JOURNAL, self.path("areahop.log"))
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.refused(r, "areahop.jnl")
        self.assertEqual((self.read(JOURNAL), self.tree(), self.read("keelpost.cfg")),
                         (journal, tree, cfg))

    def test_base_file_is_never_the_log(self):
        cfg = self.setup_area()
        before = self.tree()
        os.symlink(self.path("m/MSG/A.JHR"), self.path("areahop.log"))
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        # The file as the file system is given it: its local path on Linux.
        self.refused(r, "the base file " + ("M:\\MSG\\A.JHR" if WINDOWS else
                                            os.path.join(self.path("m/MSG"), "A.JHR")))
        self.assertNotIn(b"moved OK.", r.out)
        self.assertEqual(self.read("keelpost.cfg"), cfg)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    @linux_build_only
    def test_plain_log_on_another_volume_with_a_base_files_inode_number_is_written(self):
        # Two new ext4 disks give their first files one inode number: the
        # base on one, the log (a link to a file on the other) is no file
        # of the run.
        self.roots["M"] = peers.ext4_volume(self, "pathhop-e2e-")
        os.makedirs(os.path.join(self.roots["M"], "MSG"))
        cfg = self.setup_area()
        other = peers.ext4_volume(self, "pathhop-e2e-")
        os.makedirs(os.path.join(other, "MSG"))
        log = os.path.join(other, "MSG", "areahop.log")
        with open(log, "wb") as f:
            f.write(b"old lines\r\n")
        self.assertEqual(os.stat(log).st_ino,
                         os.stat(os.path.join(self.roots["M"], "MSG", "A.JHR")).st_ino)
        os.symlink(log, self.path("areahop.log"))
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertIn(lines(status("A", " moved OK.")), r.out)
        self.assertNotEqual(self.read("keelpost.cfg"), cfg)
        with open(log, "rb") as f:
            self.assertIn(lines(status("A", " moved OK.")), f.read())

    @linux_build_only
    def test_base_file_of_the_interrupted_run_is_never_the_log(self):
        cfg = self.setup_area()
        killed = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call="renameat2,rename,link", path="m/MSG/A.JDX", at=1, kill=1))
        self.assertEqual(killed.rc, -9)
        journal, tree = self.read(JOURNAL), self.tree()
        os.unlink(self.path("areahop.log"))
        os.symlink(self.path("n/NEW/A.JHR"), self.path("areahop.log"))
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.refused(r, "the base file " + os.path.join(self.path("m/MSG"), "A.JHR"))
        self.assertNotIn(b"moved back.", r.out)
        self.assertEqual((self.read(JOURNAL), self.tree(), self.read("keelpost.cfg")),
                         (journal, tree, cfg))
