"""The run journal and what guards a run: a keelpost.cfg replaced during the
pause or the moves, a second run at the same time, a console that fails at
the very end, interrupts, and the recovery of a run that was killed."""

import fcntl
import hashlib
import os
import pty
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

import peers
from harness import (BANNER, PROMPT, WINDOWS, Scratch, held_at, linux_build_only, lines,
                     program, stamped, status)
from keelcfg import JAM, SQUISH, area, area_offset, config, with_path

JAM_EXT = (".JHR", ".JDX", ".JDT", ".JLR")
JOURNAL = "areahop.jnl"
CHANGED = lines("*** Error: keelpost.cfg was changed by another program.", "*** Program halted.")
UNDOING = "*** Found areahop.jnl of an interrupted run: undoing it."
FINISHED = ("*** Found areahop.jnl of an interrupted run: keelpost.cfg holds its new table, "
            "the run is finished.")
SHOWN_BY = "*** pathhop-list shows what areahop.jnl holds and where each file is now."
# Where pathhop-list cannot read the journal, the refusal says what to do.
SEE_WHAT_IT_IS = ('*** ls -l areahop.jnl shows what it is; the README\'s "When recovery '
                  'refuses" says what to do.')
BY_HAND = ('*** areahop.log shows which areas the interrupted run moved: put them back by hand, '
           'as the README\'s "When recovery refuses" says.')
THAT_VERSION = ('*** Run the version of pathhop that wrote it here, or put things right by '
                'hand, as the README\'s "When recovery refuses" says.')


def cannot_finish(see=SHOWN_BY):
    return lines(see, "*** Recovery cannot finish: areahop.jnl is kept.", "*** Program halted.")


CANNOT_FINISH = cannot_finish()
RUNTIME_ERROR = re.compile(rb"^Runtime error \d+ at [0-9A-F]{8} TID=1\.\r\n$")
# The log's last line when the console failed, with the code: 32 (EPIPE)
# says that it was no base in use.
CONSOLE_FAILED = re.compile(rb"\r\n\*\*\* (Runtime error (\d+) at [0-9A-F]{8} TID=1\.) The console "
                            rb"could not be written: code \2(, a closed pipe, not a base in use)?"
                            rb"\.\r\n$")
BIG = 64 << 20  # a copy across volumes that takes long enough to be caught
PIPE_SIZE = 4096  # the smallest pipe


def before_ok_line(names):
    """What a /M run of the areas names shows after its pause, up to the
    "*** OK." line."""
    return b"".join(lines(status(n, " path changed OK."), status(n, " moved OK."))
                    for n in names) + lines("\n%d areas changed." % len(names),
                                            "Writing keelpost.cfg...")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def recovery_report(out):
    """The lines between the start line and "New path specified: ", where
    recovery reports."""
    out = stamped(out)
    start = out.index(b"*** Started at: <TS>\r\n") + len(b"*** Started at: <TS>\r\n")
    end = out.find(b"New path specified: ", start)
    return out[start:] if end < 0 else out[start:end]


class Guarded(Scratch):
    """Bases on drive M: (the scratch directory) and, for the cases that need
    a second volume, S: (on another volume), moved into N:\\NEW."""

    def setUp(self):
        super().setUp()
        self.roots = {"M": self.path("m"), "N": self.path("n")}
        os.makedirs(self.path("n/NEW"))
        os.makedirs(self.path("m/MSG"))

    def second_volume(self):
        self.roots["S"] = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.roots["S"], True)
        os.makedirs(os.path.join(self.roots["S"], "MSG"))

    def env(self):
        """The drives, for the Linux build through its variables, for the
        Windows build through the Wine prefix's dosdevices links."""
        env = dict(os.environ)
        prefix = os.environ.get("WINEPREFIX")
        for letter, root in self.roots.items():
            env["PATHHOP_DRIVE_" + letter] = root
            if prefix:
                link = os.path.join(prefix, "dosdevices", letter.lower() + ":")
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(root, link)
        return env

    def base(self, drive, name, big=False):
        for ext in JAM_EXT:
            path = os.path.join(self.roots[drive], "MSG", name + ext)
            with open(path, "wb") as f:
                if big and ext == ".JHR":
                    block = hashlib.sha256(name.encode()).digest() * 32768
                    for _ in range(BIG // len(block)):
                        f.write(block)
                else:
                    f.write(("%s%s " % (name, ext)).encode() * 50)

    def tree(self):
        """Every file under the drives, with a digest of its content."""
        files = {}
        for letter, top in self.roots.items():
            for root, _, names in os.walk(top):
                for n in names:
                    p = os.path.join(root, n)
                    with open(p, "rb") as f:
                        files[letter + ":" + os.path.relpath(p, top)] = \
                            hashlib.sha256(f.read()).hexdigest()
        return files

    def temporaries(self):
        return [k for k in self.tree() if os.path.basename(k).startswith(".pathhop-")]

    def run_here(self, args, stdin=b"\n"):
        return self.run_program(args, stdin=stdin, env=self.env())

    def start(self, args, command=None, stderr=subprocess.DEVNULL):
        """Starts a run (or command) and waits until it shows its pause."""
        out = open(self.path(".out"), "wb")
        proc = subprocess.Popen(command or program() + args, cwd=self.dir, env=self.env(),
                                stdin=subprocess.PIPE, stdout=out, stderr=stderr)
        out.close()

        def finish():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdin.close()
        self.addCleanup(finish)
        end = time.monotonic() + 60
        while PROMPT not in read(self.path(".out")):
            self.assertIsNone(proc.poll(), read(self.path(".out")))
            self.assertLess(time.monotonic(), end, "no pause")
            time.sleep(0.01)
        return proc

    def held(self, args, after_prompt):
        """Starts a run whose console is a pipe with room for just the text
        after_prompt once the pause is answered: the run then blocks at its
        next console line until the pipe is read. Gives the process and the
        pipe's read end."""
        r, w = os.pipe()
        console = os.fdopen(r, "rb", buffering=0)
        self.addCleanup(console.close)
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
        proc = subprocess.Popen(program() + args, cwd=self.dir, env=self.env(),
                                stdin=subprocess.PIPE, stdout=w, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(),
                                 proc.stdin.close(), proc.stderr.close()))
        seen = b""
        while not seen.endswith(lines(PROMPT)):
            chunk = console.read(65536)
            self.assertTrue(chunk, "no pause: %r" % seen)
            seen += chunk
        os.write(w, b"=" * (PIPE_SIZE - len(after_prompt)))
        os.close(w)
        proc.stdin.write(b"\n")
        proc.stdin.close()
        return proc, console

    def wait_until(self, proc, what, condition):
        end = time.monotonic() + 60
        while not condition():
            self.assertIsNone(proc.poll(), "the run ended before " + what)
            self.assertLess(time.monotonic(), end, "never " + what)
            time.sleep(0.01)

    def held_at_the_ok_line(self, args, after_prompt, new_cfg):
        """held() with room for the lines up to "*** OK.": gives the run
        once its table (new_cfg) is written."""
        proc, console = self.held(args, after_prompt)
        self.wait_until(proc, "its table was written", lambda: self.read("keelpost.cfg") == new_cfg)
        return proc, console

    def faulted(self, **fault):
        """The environment of a run under the fault library with these
        FAULT_ variables; self.fired() then tells what fired."""
        library = os.environ.get("PATHHOP_FAULT_LIBRARY")
        if WINDOWS or not library:
            self.skipTest("the fault library acts on the Linux build only")
        self.report = self.path(".fault-report")
        if os.path.exists(self.report):
            os.unlink(self.report)
        env = self.env()
        env.update(LD_PRELOAD=library, FAULT_REPORT=self.report,
                   ASAN_OPTIONS="verify_asan_link_order=0")
        env.update({"FAULT_" + k.upper(): str(v) for k, v in fault.items()})
        return env

    def fired(self):
        return [ln for ln in (read(self.report) or b"").decode().splitlines()
                if ln.startswith("fired ")]

    def answer(self, proc):
        """Enter at the pause; gives the run's exit code and console."""
        proc.stdin.write(b"\n")
        proc.stdin.close()
        proc.wait(timeout=120)
        return proc.returncode, read(self.path(".out"))


class ChangedDuringThePause(Guarded):
    def test_replaced_or_rewritten_file_is_not_written(self):
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]

        def replaced(cfg):
            # An editor's save: a new file renamed over the old name.
            with open(self.path("keelpost.new"), "wb") as f:
                f.write(cfg)
            os.replace(self.path("keelpost.new"), self.path("keelpost.cfg"))

        def rewritten(cfg):
            # The header is read before the pause, the table after it.
            with open(self.path("keelpost.cfg"), "r+b") as f:
                f.write(cfg[:4644])

        other = config([recs[0], area("ECHO2", "M:\\MSG\\ECHO")])
        header = bytearray(config(recs))
        header[20] ^= 0xFF
        for change, cfg in ((replaced, other), (rewritten, bytes(header)),
                            (replaced, config(recs))):
            with self.subTest(change=change.__name__, same_bytes=cfg == config(recs)):
                self.setUp()
                self.base("M", "NET")
                self.base("M", "ECHO")
                self.write("keelpost.cfg", config(recs))
                before = self.tree()
                proc = self.start(["/J", "/M", "N:\\NEW"])
                change(cfg)
                rc, out = self.answer(proc)
                self.assertEqual(rc, 2, out)
                self.assertTrue(out.endswith(CHANGED), out)
                self.assertNotIn(b"moved OK.", out)
                self.assertTrue(self.read("areahop.log").endswith(CHANGED))
                self.assertEqual(self.read("keelpost.cfg"), cfg)
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.read(JOURNAL))


class ChangedDuringTheMoves(Guarded):
    def test_replaced_or_edited_file_is_not_written_and_every_move_is_undone(self):
        # The run is held at its console once NET has moved; keelpost.cfg
        # is replaced (saved by rename), or edited in place by a program
        # that renames the unselected Squish area; then the run goes on to
        # the check before its table write.
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO"),
                area("SQ", "M:\\MSG\\SQ", SQUISH)]

        def replaced(cfg):
            with open(self.path("keelpost.new"), "wb") as f:
                f.write(cfg)
            os.replace(self.path("keelpost.new"), self.path("keelpost.cfg"))

        def edited(cfg):
            with open(self.path("keelpost.cfg"), "r+b") as f:
                f.write(cfg)

        for change, other in (
                (replaced, config([recs[0], area("ECHO", "M:\\MSG\\OTHER"), recs[2]])),
                (edited, config(recs[:2] + [area("QS", "M:\\MSG\\SQ", SQUISH)]))):
            with self.subTest(change=change.__name__):
                self.setUp()
                self.check_changed_during_the_moves(recs, change, other)

    def check_changed_during_the_moves(self, recs, change, other):
        self.base("M", "NET")
        self.base("M", "ECHO")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        proc, console = self.held(["/J", "/M", "N:\\NEW"], lines(
            status("NET", " path changed OK."), status("NET", " moved OK.")))
        self.wait_until(proc, "NET moved", lambda: all(
            os.path.exists(self.path("n/NEW/NET" + e)) for e in JAM_EXT))
        change(other)
        out = b""
        while True:
            chunk = console.read(65536)
            if not chunk:
                break
            out += chunk
        proc.wait(timeout=120)
        self.assertEqual(proc.returncode, 2, out)
        self.assertTrue(out.endswith(lines(
            "*** Error: keelpost.cfg was changed by another program.",
            status("ECHO", " moved back."), status("NET", " moved back."),
            "*** Program halted.")), out[-400:])
        self.assertEqual(self.read("keelpost.cfg"), other)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))


@linux_build_only
class ChangedAtTheTableWrite(Guarded):
    def test_save_by_rename_just_before_the_table_write_is_undone(self):
        # An editor saves a copy of the same bytes under the name just
        # before the table's write: the new table goes into the file that
        # lost its name, and only its identity tells.
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]
        self.base("M", "NET")
        self.base("M", "ECHO")
        self.write("keelpost.cfg", config(recs))
        os.link(self.path("keelpost.cfg"), self.path("keelpost.was"))
        self.write("keelpost.new", config(recs))
        saved = os.stat(self.path("keelpost.new")).st_ino
        before = self.tree()
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call="pwrite", path="keelpost.cfg", at=1,
            rename=self.path("keelpost.new") + ":" + self.path("keelpost.cfg")))
        self.assertEqual(self.fired(), ["fired pwrite 1"])
        self.assertEqual(r.rc, 2, r.out)
        self.assertTrue(r.out.endswith(lines(
            "Writing keelpost.cfg...", "*** Error: keelpost.cfg was changed by another program.",
            status("ECHO", " moved back."), status("NET", " moved back."),
            "*** Program halted.")), r.out[-400:])
        self.assertTrue(r.log.endswith(lines("*** Program halted.")))
        self.assertEqual(os.stat(self.path("keelpost.cfg")).st_ino, saved)
        self.assertEqual(r.cfg, config(recs))
        # The file that was written holds its old paths again.
        self.assertEqual(self.read("keelpost.was"), config(recs))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))


@linux_build_only
class FailedCleanUp(Guarded):
    def test_old_table_not_put_back_keeps_the_bases_and_the_journal(self):
        # The flush of the new table fails, then so does the write that
        # would put the old table back: what is on disk may be the new
        # table, so the bases stay where it names them.
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]
        new_recs = [with_path(recs[0], "N:\\NEW\\NET"), with_path(recs[1], "N:\\NEW\\ECHO")]
        self.base("M", "NET")
        self.base("M", "ECHO")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        moved = {k.replace("M:MSG/", "N:NEW/"): v for k, v in before.items()}
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call="fsync,pwrite", path="keelpost.cfg", at="2,3"))
        self.assertEqual(self.fired(), ["fired fsync 2", "fired pwrite 3"])
        self.assertRegex(r.err, RUNTIME_ERROR)
        self.assertNotEqual(r.rc, 0)
        self.assertIsNotNone(self.read(JOURNAL))
        self.assertEqual(self.tree(), moved)
        self.assertEqual(r.cfg, config(new_recs))

        # The next run finds the new table and finishes the run; keelpost.cfg
        # and the directories are flushed before the journal goes.
        r = self.traced(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(recovery_report(r.out), lines(FINISHED))
        self.assertEqual(r.cfg, config(new_recs))
        self.assertEqual(self.tree(), moved)
        self.assertIsNone(self.read(JOURNAL))
        calls = r.trace.splitlines()
        gone = [i for i, c in enumerate(calls)
                if re.match(r"unlink(at)?\(.*areahop\.jnl", c)]
        self.assertEqual(len(gone), 1, r.trace)
        for flushed in ("/keelpost.cfg>", "/m/MSG>", "/n/NEW>"):
            synced = [i for i, c in enumerate(calls)
                      if c.startswith("fsync(") and flushed in c.split(")")[0]]
            self.assertTrue(synced and synced[-1] < gone[0], (flushed, r.trace))

    def test_journal_not_removed_after_a_stop_ends_the_run_with_its_error(self):
        # ECHO's destination is taken: the run stops and puts NET back, and
        # the journal's removal fails once. The run ends with that runtime
        # error, not the stop's exit code; the abort's cleanup removes the
        # journal, everything being back.
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]
        self.base("M", "NET")
        self.base("M", "ECHO")
        self.write("n/NEW/ECHO.JDT", b"in the way")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call="unlink", path="=" + JOURNAL, at=1))
        self.assertEqual(self.fired(), ["fired unlink 1"])
        self.assertIn(lines(status("NET", " moved back.")), r.out)
        self.assertRegex(r.err, RUNTIME_ERROR)
        self.assertEqual(r.rc, 5, r.out[-400:])
        self.assertEqual(r.cfg, config(recs))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def traced(self, args):
        """A run under strace, with its flushes and removals in r.trace."""
        if WINDOWS or not shutil.which("strace"):
            self.skipTest("strace traces the Linux build only")
        trace = self.path(".trace")
        env = self.env()
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # LeakSanitizer cannot work under ptrace
        r = self.run_program(args, env=env, wrap=[
            "strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,unlink,unlinkat"])
        r.trace = re.sub(r"(?m)^\d+ +", "", read(trace).decode("latin-1"))
        return r


@linux_build_only
class FailedJournal(Guarded):
    """The journal fails at a step of its making, before anything changes:
    the run ends with its runtime error and the journal goes under
    whichever name it had reached."""

    CFG = config([area("A", "M:\\MSG\\A")])

    def make_fail(self, fault):
        """A run whose journal meets the fault; gives the tree before it."""
        self.setUp()
        self.base("M", "A")
        self.write("keelpost.cfg", self.CFG)
        before = self.tree()
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(**fault))
        self.assertEqual(len(self.fired()), len(str(fault["at"]).split(",")), self.fired())
        self.assertRegex(r.err, RUNTIME_ERROR)
        self.assertEqual(r.rc, int(r.err.split()[2]) & 255)
        self.assertNotIn(b"moved OK.", r.out)
        self.assertEqual(r.cfg, self.CFG)
        self.assertEqual(self.tree(), before)
        self.assertFalse(os.path.exists(self.path(JOURNAL + ".tmp")))
        return before

    def test_journal_not_made_whole_is_removed(self):
        tmp = JOURNAL + ".tmp"
        steps = {
            "lock": dict(call="fcntl,fcntl64", path=tmp, at=1),
            "write": dict(call="pwrite,pwrite64", path=tmp, at=1),
            "flush": dict(call="fsync", path=tmp, at=1),
            "rename": dict(call="renameat2", path=JOURNAL, at=1),
            # Without RENAME_NOREPLACE the rename is a link and an unlink:
            # the unlink fails, and both names hold the journal.
            "rename by link": dict(call="renameat2,unlink", path=JOURNAL, at="1,2",
                                   errno="EINVAL"),
            "directory flush": dict(call="fsync", path="=.", at=1),
        }
        for step, fault in steps.items():
            with self.subTest(step):
                self.make_fail(fault)
                self.assertFalse(os.path.exists(self.path(JOURNAL)))

    def test_journal_that_cannot_be_removed_is_undone_by_the_next_run(self):
        # Both names hold the journal, and only the temporary one goes.
        before = self.make_fail(dict(call="renameat2,unlink", path=JOURNAL, at="1,2,4",
                                     errno="EINVAL"))
        self.assertTrue(os.path.exists(self.path(JOURNAL)))
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(recovery_report(r.out), lines(UNDOING))
        self.assertTrue(r.out.endswith(lines("Nothing to do.")), r.out)
        self.assertEqual(r.cfg, self.CFG)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))


class SecondRun(Guarded):
    def test_second_run_while_the_first_waits_is_refused_at_once(self):
        recs = [area("NET", "M:\\MSG\\NET")]
        self.base("M", "NET")
        self.write("keelpost.cfg", config(recs))
        first = self.start(["/J", "/M", "N:\\NEW"])
        log = self.read("areahop.log")
        began = time.monotonic()
        second = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assertEqual(second.rc, 2)
        self.assertEqual(second.out, lines(BANNER, "*** Error opening keelpost.cfg!"))
        self.assertLess(time.monotonic() - began, 30, "the second run waited")
        self.assertEqual(self.read("areahop.log"), log)
        self.assertEqual(second.cfg, config(recs))
        # The first run goes on as if nothing had happened.
        rc, out = self.answer(first)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.read("keelpost.cfg"), config([with_path(recs[0], "N:\\NEW\\NET")]))
        self.assertIsNone(self.read(JOURNAL))


class FailingLastLine(Guarded):
    def test_console_closed_before_the_ok_line_undoes_the_run(self):
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]
        self.base("M", "NET")
        self.base("M", "ECHO")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        proc, console = self.held_at_the_ok_line(
            ["/J", "/M", "N:\\NEW"], before_ok_line(["NET", "ECHO"]),
            config([with_path(recs[0], "N:\\NEW\\NET"), with_path(recs[1], "N:\\NEW\\ECHO")]))
        console.close()  # the reader goes away before the last line
        proc.wait(timeout=120)
        self.assertNotEqual(proc.returncode, 0)
        err = proc.stderr.read()
        self.assertRegex(err, RUNTIME_ERROR)
        self.assertEqual(self.read("keelpost.cfg"), config(recs))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))
        self.check_log_after_console_failure(proc.returncode, err, ["ECHO", "NET"])

    def check_log_after_console_failure(self, rc, err, back):
        """The log ends with the undo's lines (areas back, newest first) and
        the abort's report, which standard error has too; no "*** OK."."""
        log = self.read("areahop.log")
        self.assertNotIn(b"*** OK.", log)
        last = CONSOLE_FAILED.search(log)
        self.assertIsNotNone(last, log[-400:])
        self.assertEqual(last.group(1) + b"\r\n", err)
        if rc != 255:  # the Linux build exits with 255 for a code above it
            self.assertEqual(int(last.group(2)), rc)
        self.assertEqual(last.group(3) is not None, rc == 32)
        self.assertTrue(log[:last.start() + 2].endswith(
            lines(*(status(n, " moved back.") for n in back))), log[-400:])

    @linux_build_only
    def test_console_closed_during_the_moves_undoes_the_run_in_the_log(self):
        # Held at the rename of the second base's first file, the reader
        # goes away: a pipe (head that has read enough: EPIPE, code 32) or
        # a terminal (EIO, code 5, with no SIGHUP yet).
        for how, code in (("pipe", 32), ("terminal", 5)):
            with self.subTest(how=how):
                self.setUp()
                recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]
                self.base("M", "NET")
                self.base("M", "ECHO")
                self.write("keelpost.cfg", config(recs))
                before = self.tree()
                reader, writer = os.pipe() if how == "pipe" else pty.openpty()
                proc = held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, self.env(), "renameat2",
                               self.path("m/MSG/ECHO.JHR"), stdout=writer)
                os.close(writer)
                os.close(reader)
                os.kill(proc.pid, signal.SIGCONT)
                proc.wait(timeout=120)
                self.assertEqual(proc.returncode, code)
                self.assertEqual(self.read("keelpost.cfg"), config(recs))
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.read(JOURNAL))
                self.check_log_after_console_failure(code, proc.stderr.read(), ["ECHO", "NET"])


class Recovery(Guarded):
    """Runs killed while they copy a big file across volumes (area A has
    moved, area B's first file is half copied to a temporary file), or
    after their table write, and what the next run does."""

    def setUp(self):
        super().setUp()
        self.second_volume()
        self.recs = [area("A", "M:\\MSG\\A"), area("B", "S:\\MSG\\B")]
        self.new_recs = [with_path(self.recs[0], "N:\\NEW\\A"),
                         with_path(self.recs[1], "N:\\NEW\\B")]

    def killed(self):
        """Kills the run mid-copy; gives the tree before it."""
        self.base("M", "A")
        self.base("S", "B", big=True)
        self.write("keelpost.cfg", config(self.recs))
        before = self.tree()
        proc = self.start(["/J", "/M", "N:\\NEW"])
        proc.stdin.write(b"\n")
        proc.stdin.close()
        new = self.path("n/NEW")
        while not any(n.startswith(".pathhop-") for n in os.listdir(new)):
            self.assertIsNone(proc.poll(), read(self.path(".out")))
            time.sleep(0.001)
        proc.kill()
        proc.wait()
        moved = {k for k in self.tree() if k.startswith("N:")}
        self.assertEqual({k for k in moved if not os.path.basename(k).startswith(".")},
                         {"N:NEW/A" + e for e in JAM_EXT})
        self.assertIsNotNone(self.read(JOURNAL))
        self.assertEqual(self.read("keelpost.cfg"), config(self.recs))
        return before

    def assert_untouched_by_recovery(self):
        self.assertEqual(self.temporaries(), [])
        self.assertIsNone(self.read(JOURNAL))

    def test_killed_run_is_undone_and_the_rerun_goes_on(self):
        before = self.killed()
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        report = recovery_report(r.out)
        self.assertIn(report, (lines(UNDOING, status("A", " moved back.")),
                               lines(UNDOING, status("A", " moved back."),
                                     status("B", " path restored."))))
        self.assertIn(report, r.log)
        # Then the run as usual: the header, the pause, every base moved.
        self.assertIn(PROMPT, r.out)
        self.assertTrue(r.out.endswith(lines(
            status("B", " path changed OK."), status("B", " moved OK."), "\n2 areas changed.",
            "Writing keelpost.cfg...", "*** OK.")), r.out[-300:])
        self.assertEqual(r.cfg, config(self.new_recs))
        self.assertEqual(self.tree(), {k.replace("M:MSG/", "N:NEW/").replace("S:MSG/", "N:NEW/"): v
                                       for k, v in before.items()})
        self.assert_untouched_by_recovery()

    def test_killed_run_whose_table_was_written_is_finished(self):
        self.base("M", "A")
        self.base("S", "B")
        self.write("keelpost.cfg", config(self.recs))
        proc, _ = self.held_at_the_ok_line(["/J", "/M", "N:\\NEW"], before_ok_line("AB"),
                                           config(self.new_recs))
        self.assertIsNotNone(self.read(JOURNAL))
        proc.kill()
        proc.wait()
        moved = self.tree()
        self.assertEqual(sorted(moved), sorted("N:NEW/%s%s" % (n, e) for n in "AB" for e in JAM_EXT))
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(recovery_report(r.out), lines(FINISHED))
        self.assertTrue(r.out.endswith(lines("Nothing to do.")))
        self.assertEqual(r.cfg, config(self.new_recs))
        self.assertEqual(self.tree(), moved)
        self.assert_untouched_by_recovery()

    def test_torn_table_is_undone_and_each_area_named(self):
        # Killed at its "*** OK." line, with /E: NET moved, GONE (no base
        # files) with its path changed all the same. The table then torn as
        # by a power loss: NET's record old, GONE's new. Recovery names NET
        # moved back and GONE, whose record alone goes back, path restored.
        recs = [area("NET", "M:\\MSG\\NET"), area("GONE", "M:\\MSG\\GONE")]
        self.base("M", "NET")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        after_prompt = lines(status("NET", " path changed OK."), status("NET", " moved OK."),
                             status("GONE", " path changed OK."),
                             *["Error: File not found. Cannot move M:\\MSG\\GONE" + e
                               for e in JAM_EXT],
                             "\n2 areas changed.", "Writing keelpost.cfg...")
        proc, _ = self.held_at_the_ok_line(
            ["/J", "/M", "/E", "N:\\NEW"], after_prompt,
            config([with_path(recs[0], "N:\\NEW\\NET"), with_path(recs[1], "N:\\NEW\\GONE")]))
        proc.kill()
        proc.wait()
        self.write("keelpost.cfg", config([recs[0], with_path(recs[1], "N:\\NEW\\GONE")]))
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(recovery_report(r.out), lines(UNDOING, status("GONE", " path restored."),
                                                       status("NET", " moved back.")))
        self.assertEqual(r.cfg, config(recs))
        self.assertEqual(self.tree(), before)
        self.assert_untouched_by_recovery()

    def test_old_place_taken_again_halts_until_the_sysop_clears_it(self):
        before = self.killed()
        # The tosser has made a new base file at the old place meanwhile.
        with open(self.path("m/MSG/A.JHR"), "wb") as f:
            f.write(b"a new base")
        taken = self.tree()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines("*** Old place taken again: M:\\MSG\\A.JHR "
                            "(the moved file is N:\\NEW\\A.JHR)."), r.out)
        self.assertTrue(r.out.endswith(CANNOT_FINISH), r.out)
        self.assertTrue(recovery_report(r.out).startswith(lines(UNDOING)), r.out)
        self.assertNotIn(PROMPT, r.out)
        self.assertIsNotNone(self.read(JOURNAL))
        self.assertEqual(r.cfg, config(self.recs))
        after = self.tree()
        for name in ("M:MSG/A.JHR", "N:NEW/A.JHR"):
            self.assertEqual(after[name], taken[name])

        # The sysop removes the new base: the next run finishes the recovery.
        os.unlink(self.path("m/MSG/A.JHR"))
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertIn(lines(status("A", " moved back.")), recovery_report(r.out))
        self.assertEqual(r.cfg, config(self.recs))
        self.assertEqual(self.tree(), before)
        self.assert_untouched_by_recovery()

    def test_keelpost_cfg_changed_since_the_kill_is_left_alone(self):
        # Outside the path fields that the run planned: a header byte, or
        # a byte of an area's name. Recovery touches nothing and keeps the
        # journal.
        def header(cfg):
            cfg[20] ^= 0xFF

        def name(cfg):
            cfg[area_offset(bytes(cfg))] = ord("X")

        for change in (header, name):
            with self.subTest(change=change.__name__):
                self.setUp()
                self.killed()
                cfg = bytearray(self.read("keelpost.cfg"))
                change(cfg)
                self.write("keelpost.cfg", bytes(cfg))
                journal = self.read(JOURNAL)
                before = self.tree()
                r = self.run_here(["/J", "/GZ", "N:\\NEW"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertEqual(recovery_report(r.out), lines(
                    "*** Found areahop.jnl of an interrupted run, but keelpost.cfg was changed "
                    "by another program since.") + CANNOT_FINISH)
                self.assertEqual(r.cfg, bytes(cfg))
                self.assertEqual(self.read(JOURNAL), journal)
                self.assertEqual(self.tree(), before)

    def test_torn_temporary_journal_is_removed_and_nothing_changes(self):
        # Only the temporary name can hold a torn journal: its run had not
        # changed anything yet. (A damaged journal under its own name is
        # kept: test_recovery_guards.py.)
        self.killed()
        journal = self.read(JOURNAL)
        for cut in sorted({0, 1, 16, len(journal) // 2, len(journal) - 1}):
            with self.subTest(cut=cut):
                self.setUp()
                self.base("M", "A")
                self.base("S", "B")
                self.write("keelpost.cfg", config(self.recs))
                self.write(JOURNAL + ".tmp", journal[:cut])
                before = self.tree()
                r = self.run_here(["/J", "/GZ", "N:\\NEW"])
                self.assertEqual(r.rc, 0, r.out)
                self.assertEqual(recovery_report(r.out), b"")
                self.assertEqual(r.cfg, config(self.recs))
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.read(JOURNAL + ".tmp"))


@linux_build_only
class InterruptedRecovery(Guarded):
    MOVES = "renameat2,rename,link"  # the calls that begin a move on one volume
    NAMES = "ABCDE"

    def killed_before_e(self):
        """A /M run of A to E killed just before the first move of E: A to D
        have moved. Gives the tree before the run."""
        self.recs = [area(n, "M:\\MSG\\" + n) for n in self.NAMES]
        for n in self.NAMES:
            self.base("M", n)
        self.write("keelpost.cfg", config(self.recs))
        before = self.tree()
        killed = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call=self.MOVES, path="m/MSG/E.", at=1, kill=1))
        self.assertEqual(killed.rc, -signal.SIGKILL)
        self.assertIsNotNone(self.read(JOURNAL))
        return before

    def recovery_signalled(self, sig, **fault):
        """A recovery held by the fault library where fault says (until a
        signal comes), sent sig there; gives its exit code and console."""
        env = self.faulted(at=1, sleep=60000, **fault)
        proc = subprocess.Popen(program() + ["/J", "/GZ", "N:\\NEW"], cwd=self.dir, env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.communicate()))
        self.wait_until(proc, "the recovery was held", self.fired)
        proc.send_signal(sig)
        out, _ = proc.communicate(b"\n", timeout=120)
        return proc.returncode, out

    def test_signal_during_the_recovery_stops_it_between_areas(self):
        before = self.killed_before_e()
        # The recovery is held at the first move back of C (D is back) and
        # gets SIGTERM there: it finishes C and stops before B.
        rc, out = self.recovery_signalled(signal.SIGTERM, call=self.MOVES, path="n/NEW/C.")
        self.assertEqual(rc, 128 + signal.SIGTERM, out)
        interrupted = lines(UNDOING, status("D", " moved back."), status("C", " moved back."),
                            "*** Interrupted.",
                            "*** Recovery stopped with 3 of 5 areas put back: areahop.jnl is "
                            "kept, and the next run puts back the other 2.")
        self.assertEqual(recovery_report(out), interrupted)
        self.assertTrue(self.read("areahop.log").endswith(interrupted))
        self.assertIsNotNone(self.read(JOURNAL))
        self.assertEqual(self.read("keelpost.cfg"), config(self.recs))

        # The next run undoes the rest; at its pause a signal has its
        # default effect again.
        proc = self.start(["/J", "/GZ", "N:\\NEW"])
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertEqual(recovery_report(read(self.path(".out"))),
                         lines(UNDOING, status("B", " moved back."), status("A", " moved back.")))
        self.assertEqual(self.read("keelpost.cfg"), config(self.recs))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def test_signal_once_nothing_is_left_to_undo_lets_the_recovery_finish(self):
        # Held during the last batch (A's move back) or at the write of the
        # old table: the recovery finishes, and the signal then ends the
        # run as at the pause, without "*** Interrupted.".
        undone = lines(UNDOING, *(status(n, " moved back.") for n in "DCBA"))
        for where in ({"call": self.MOVES, "path": "n/NEW/A."},
                      {"call": "pwrite,pwrite64", "path": "keelpost.cfg"}):
            with self.subTest(held_at=where["path"]):
                self.setUp()
                before = self.killed_before_e()
                rc, out = self.recovery_signalled(signal.SIGINT, **where)
                self.assertEqual(rc, -signal.SIGINT, out)
                self.assertEqual(recovery_report(out), undone)
                self.assertNotIn(PROMPT, out)
                self.assertTrue(self.read("areahop.log").endswith(undone))
                self.assertEqual(self.read("keelpost.cfg"), config(self.recs))
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.read(JOURNAL))


class Interrupted(Guarded):
    """A signal, or on Windows a console Ctrl-C, in the middle of the moves
    and at the pause. Ctrl-C reaches pathhop.exe through a helper that
    generates it for the console they share (Wine gives a console to a
    process whose standard error is a terminal)."""

    AREAS = 300

    def setup_bases(self):
        recs = []
        for i in range(self.AREAS):
            self.base("M", "B%03d" % i)
            recs.append(area("A%03d" % i, "M:\\MSG\\B%03d" % i))
        self.write("keelpost.cfg", config(recs))
        return recs

    def start_for(self, how):
        """Starts a /M run that how interrupts; gives the process and a
        function that interrupts it."""
        args = ["/J", "/M", "N:\\NEW"]
        if not WINDOWS:
            proc = self.start(args)
            return proc, lambda: proc.send_signal(how)
        helper = os.environ.get("PATHHOP_CTRL_CMD")
        if not helper:
            peers.lacking("PATHHOP_CTRL_CMD names no helper for console events")
        exe = "Z:" + os.path.abspath(program()[-1]).replace("/", "\\")
        master, slave = pty.openpty()

        def drain():
            try:
                while os.read(master, 4096):
                    pass
            except OSError:
                pass
            os.close(master)
        threading.Thread(target=drain, daemon=True).start()
        trigger = self.path(".trigger")
        proc = self.start(args, shlex.split(helper) + [".trigger", how, exe] + args, slave)
        os.close(slave)
        return proc, lambda: open(trigger, "wb").close()

    def cases(self):
        if WINDOWS:
            return [("c", 130), ("break", 130)]
        return [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]

    def test_interrupt_during_the_moves_puts_every_base_back(self):
        for how, code in self.cases():
            with self.subTest(how=how):
                self.setUp()
                recs = self.setup_bases()
                before = self.tree()
                proc, interrupt = self.start_for(how)
                proc.stdin.write(b"\n")
                proc.stdin.close()
                while not os.path.exists(self.path("n/NEW/B000.JHR")):
                    self.assertIsNone(proc.poll(), read(self.path(".out"))[-300:])
                    time.sleep(0.001)
                interrupt()
                proc.wait(timeout=120)
                out = read(self.path(".out"))
                if WINDOWS and proc.returncode == 66:
                    # Wine 8 generates Ctrl-C only: what it cannot deliver
                    # is not shown here.
                    print("console event %r: not delivered by this Wine" % how, file=sys.stderr)
                    continue
                self.assertEqual(proc.returncode, code, out[-300:])
                self.assertTrue(out.endswith(lines("*** Interrupted.")), out[-300:])
                self.assertTrue(self.read("areahop.log").endswith(lines("*** Interrupted.")))
                # Every area that began to move goes back, newest first.
                changed = re.findall(rb"^(A\d{3})\.+ path changed OK\.\r$", out, re.M)
                back = re.findall(rb"^(A\d{3})\.+ moved back\.\r$", out, re.M)
                self.assertIn(back, (changed[::-1], changed[-2::-1]))
                self.assertGreater(len(back), 0)
                self.assertEqual(self.read("keelpost.cfg"), config(recs))
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.read(JOURNAL))

    def test_console_closed_after_a_signal_still_undoes_the_run(self):
        # A closed terminal: SIGHUP, then the console fails. The run is held
        # by the fault library at the rename of the second base's first
        # file, the signal sent and the console's pipe closed meanwhile.
        if WINDOWS:
            return
        recs = [area("NET", "M:\\MSG\\NET"), area("ECHO", "M:\\MSG\\ECHO")]
        self.base("M", "NET")
        self.base("M", "ECHO")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        r, w = os.pipe()
        proc = held_at(self, ["/J", "/M", "N:\\NEW"], self.dir, self.env(), "renameat2",
                       self.path("m/MSG/ECHO.JHR"), stdout=w)
        os.close(w)
        os.kill(proc.pid, signal.SIGHUP)
        os.close(r)
        os.kill(proc.pid, signal.SIGCONT)
        proc.wait(timeout=120)
        self.assertEqual(proc.returncode, 129, proc.stderr.read()[-300:])
        self.assertTrue(self.read("areahop.log").endswith(lines(
            status("ECHO", " moved back."), status("NET", " moved back."), "*** Interrupted.")),
            self.read("areahop.log")[-300:])
        self.assertEqual(self.read("keelpost.cfg"), config(recs))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def test_interrupt_at_the_pause_changes_nothing(self):
        how, _ = self.cases()[0]
        recs = [area("NET", "M:\\MSG\\NET")]
        self.base("M", "NET")
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        proc, interrupt = self.start_for(how)
        interrupt()
        proc.wait(timeout=60)
        self.assertNotEqual(proc.returncode, 66, "Wine delivered no Ctrl-C")
        if not WINDOWS:
            self.assertEqual(proc.returncode, -how)
        self.assertNotIn(b"path changed OK.", read(self.path(".out")))
        self.assertEqual(self.read("keelpost.cfg"), config(recs))
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))
