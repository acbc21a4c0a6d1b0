"""Where a recovery cannot tell what state a killed run left, it changes
nothing, keeps areahop.jnl and says what is unclear: a live run's journal,
a damaged or odd journal, a journal of the other build or of a copied
setup, a directory that is not the one the run used, a file at neither
place. And a source that the tosser wrote to after the kill is the live
base, not a file made since."""

import fcntl
import os
import shutil
import struct
import subprocess

import peers
from harness import BANNER, WINDOWS, linux_build_only, lines, program, status
from keelcfg import area, config, with_path
from test_list import list_command
from test_journal import (BY_HAND, CANNOT_FINISH, JAM_EXT, JOURNAL, SEE_WHAT_IT_IS,
                          THAT_VERSION, UNDOING, Guarded, cannot_finish, recovery_report)

FAULT_LIB = os.environ.get("PATHHOP_FAULT_LIBRARY")
OPENING_ERROR = lines(BANNER, "*** Error opening keelpost.cfg!")
DAMAGED = "*** Found a damaged areahop.jnl: it is kept, nothing changed."
NOT_PLAIN = "*** Found areahop.jnl, but it is not a plain file: it is kept, nothing changed."


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def resealed(journal, edit):
    """The journal's body after edit(bytearray), with its CRC made to hold
    again: what a run of another build or place would have written."""
    length = struct.unpack_from("<Q", journal, 13)[0]
    body = bytearray(journal[:length - 4])
    edit(body)
    return bytes(body) + struct.pack("<I", crc32c(body))


@linux_build_only
class KilledRuns(Guarded):
    """A /M run of areas A and B killed by the fault library just before a
    chosen call, and what the next run makes of what it left."""

    def setUp(self):
        super().setUp()
        if not FAULT_LIB:
            peers.lacking("PATHHOP_FAULT_LIBRARY names no fault library")

    def killed_at(self, call, path, recs):
        self.write("keelpost.cfg", config(recs))
        env = dict(self.env(), LD_PRELOAD=FAULT_LIB, FAULT_KILL="1", FAULT_AT="1",
                   FAULT_CALL=call, FAULT_PATH=path,
                   ASAN_OPTIONS="verify_asan_link_order=0")
        r = self.run_program(["/J", "/M", "N:\\NEW"], env=env)
        self.assertEqual(r.rc, -9, r.out)
        self.assertIsNotNone(self.read(JOURNAL))

    def one_volume_kill(self):
        """A moved by rename, B not yet; gives the tree before the run."""
        self.base("M", "A")
        self.base("M", "B")
        before = self.tree()
        self.killed_at("renameat2", "MSG/B", [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B")])
        self.assertTrue(os.path.exists(self.path("n/NEW/A.JHR")))
        return before

    def assert_kept(self, r, before, journal, message, tail=CANNOT_FINISH):
        self.assertEqual(r.rc, 4, r.out)
        self.assertEqual(recovery_report(r.out), lines(message) + tail)
        self.assertTrue(r.log.endswith(lines(message) + tail))
        self.assertEqual(self.tree(), before)
        self.assertEqual(self.read(JOURNAL), journal)

    def test_damaged_or_odd_journal_is_kept_and_nothing_moves(self):
        self.one_volume_kill()
        journal = self.read(JOURNAL)
        crc_at = struct.unpack_from("<Q", journal, 13)[0] - 4
        flipped = bytearray(journal)
        flipped[len(journal) // 2] ^= 0x10
        zeroed = journal[:crc_at] + b"\0\0\0\0" + journal[crc_at + 4:]
        cases = {"empty": b"", "first byte": journal[:1], "half": journal[:len(journal) // 2],
                 "last byte cut": journal[:-1], "one bit flipped": bytes(flipped),
                 "checksum zeroed": zeroed}
        jnl = self.path(JOURNAL)
        for name, data in cases.items():
            with self.subTest(case=name):
                self.write(JOURNAL, data)
                before = self.tree()
                r = self.run_here(["/J", "/M", "N:\\NEW"])
                self.assert_kept(r, before, data, DAMAGED, cannot_finish(BY_HAND))
        os.unlink(jnl)
        with open(jnl, "wb") as f:  # 1 TiB, all of it a hole
            f.truncate(1 << 40)
        before = self.tree()
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines(DAMAGED), r.out)
        self.assertEqual(self.tree(), before)
        self.assertEqual(os.stat(jnl).st_size, 1 << 40)
        odd = {"fifo": lambda: os.mkfifo(jnl), "directory": lambda: os.mkdir(jnl),
               "symlink": lambda: os.symlink(".real", jnl)}
        self.write(".real", journal)
        for name, make in odd.items():
            with self.subTest(case=name):
                if os.path.isdir(jnl) and not os.path.islink(jnl):
                    os.rmdir(jnl)
                elif os.path.lexists(jnl):
                    os.unlink(jnl)
                make()
                before = self.tree()
                r = self.run_here(["/J", "/M", "N:\\NEW"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertEqual(recovery_report(r.out),
                                 lines(NOT_PLAIN) + cannot_finish(SEE_WHAT_IT_IS))
                self.assertEqual(self.tree(), before)
                self.assertTrue(os.path.lexists(jnl))

    def test_journal_of_the_other_build_or_version_is_kept(self):
        self.one_volume_kill()
        journal = self.read(JOURNAL)
        other = {"build": (resealed(journal, lambda b: b.__setitem__(12, ord("W"))),
                           "*** Found areahop.jnl of the Windows build: run pathhop.exe here "
                           "to recover it.", CANNOT_FINISH),
                 "version": (b"PHJOURN\x1a\x09\0\0\0" + journal[12:],
                             "*** Found areahop.jnl of version 9, which this pathhop does not "
                             "read: it is kept, nothing changed.", cannot_finish(THAT_VERSION))}
        for name, (data, message, tail) in other.items():
            with self.subTest(case=name):
                self.write(JOURNAL, data)
                before = self.tree()
                self.assert_kept(self.run_here(["/J", "/M", "N:\\NEW"]), before, data, message,
                                 tail)

    def test_copied_setup_does_not_recover_the_original(self):
        before = self.one_volume_kill()
        killed = self.tree()
        copy = self.dir + ".copy"
        shutil.copytree(self.dir, copy, symlinks=True)
        self.addCleanup(shutil.rmtree, copy, True)
        r = subprocess.run(program() + ["/J", "/M", "N:\\NEW"], cwd=copy, env=self.env(),
                           input=b"\n", capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 4, r.stdout)
        self.assertIn(lines("*** Found areahop.jnl of keelpost.cfg in another directory: " +
                            self.dir), r.stdout)
        self.assertEqual(self.tree(), killed)
        # The original recovers as usual.
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def test_directory_not_mounted_or_file_at_neither_place_stops_until_it_is_back(self):
        before = self.one_volume_kill()
        journal = self.read(JOURNAL)
        new = self.path("n/NEW")
        # A disk not mounted: the new directory is an empty mount point.
        os.rename(new, new + ".disk")
        os.mkdir(new)
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assert_kept(r, self.tree(), journal, "*** Not the directory the interrupted run "
                         "used: %s (its inode number differs: a disk not mounted?)"
                         % os.path.realpath(new))
        os.rmdir(new)
        # The old directory missing altogether.
        old = self.path("m/MSG")
        os.rename(new + ".disk", new)
        os.rename(old, old + ".away")
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(b"*** Not the directory the interrupted run used: ", r.out)
        os.rename(old + ".away", old)
        # A file the run moved is gone from both places.
        moved = self.read("n/NEW/A.JDT")
        os.unlink(self.path("n/NEW/A.JDT"))
        without = self.tree()
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assert_kept(r, without, journal, "*** Found at neither place: M:\\MSG\\A.JDT and "
                                              "N:\\NEW\\A.JDT (a disk not mounted?)")
        # Once it is back, recovery goes through.
        self.write("n/NEW/A.JDT", moved)
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(recovery_report(r.out), lines(UNDOING, status("A", " moved back.")))
        self.assertEqual(self.tree(), before)

    def test_source_written_after_a_kill_across_volumes_cannot_be_told(self):
        self.second_volume()
        self.base("S", "B")
        recs = [area("B", "S:\\MSG\\B")]
        self.killed_at("unlink", "MSG/B.JHR", recs)
        journal = self.read(JOURNAL)
        # Every copy is published; no source is gone yet. The tosser, going
        # by keelpost.cfg, appends a message to the original. An older file
        # put back under the original's identity (a snapshot) looks the
        # same to recovery: neither file goes on identity alone.
        self.assertEqual(sorted(f for f in os.listdir(self.path("n/NEW"))),
                         ["B.JDT", "B.JDX", "B.JHR", "B.JLR"])
        with open(os.path.join(self.roots["S"], "MSG", "B.JHR"), "ab") as f:
            f.write(b"a message written after the kill")
        after_write = self.tree()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertEqual(recovery_report(r.out), lines(
            UNDOING, "*** Cannot tell which is the base: S:\\MSG\\B.JHR is the original by its "
            "identity, with other bytes than N:\\NEW\\B.JHR; both are kept.") + CANNOT_FINISH)
        self.assertEqual(self.tree(), after_write)
        self.assertEqual(self.read(JOURNAL), journal)
        self.assertEqual(r.cfg, config(recs))
        # The README's way out where the old place's file is the live base:
        # the copy at the new place goes, and the next run finishes.
        os.unlink(self.path("n/NEW/B.JHR"))
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual({k: v for k, v in self.tree().items() if not k.startswith("N:")},
                         {k: v for k, v in after_write.items() if not k.startswith("N:")})
        self.assertEqual(os.listdir(self.path("n/NEW")), [])
        self.assertIsNone(self.read(JOURNAL))

    def test_file_made_at_the_old_place_since_a_kill_across_volumes_is_taken_again(self):
        # A's sources are removed and B's are not when the run is killed;
        # the tosser then makes a new A.JHR at the old place, on ext4,
        # which gives it the freed inode number of the original, or
        # another one; its bytes are not the run's copy, though as many.
        # Neither is the original: the copy stays and recovery stops. With
        # the new directory on a new ext4 disk too, the copy has the same
        # inode number as the file made since: another device all the same.
        for inode, new_disk in (("reused", False), ("another", False), ("reused", True)):
            with self.subTest(inode=inode, new_disk=new_disk):
                self.setUp()
                self.roots["S"] = peers.ext4_volume(self, "pathhop-e2e-")
                os.makedirs(os.path.join(self.roots["S"], "MSG"))
                if new_disk:
                    self.roots["N"] = peers.ext4_volume(self, "pathhop-e2e-")
                    os.makedirs(os.path.join(self.roots["N"], "NEW"))
                self.check_taken_again(inode == "reused", new_disk)

    def check_taken_again(self, reused, same_number):
        old = os.path.join(self.roots["S"], "MSG")
        copy_path = os.path.join(self.roots["N"], "NEW", "A.JHR")
        self.base("S", "A")
        self.base("S", "B")
        original = os.stat(os.path.join(old, "A.JHR")).st_ino
        self.killed_at("unlink", "MSG/B.JHR", [area("A", "S:\\MSG\\A"),
                                               area("B", "S:\\MSG\\B")])
        self.assertEqual(sorted(n for n in os.listdir(old) if n.startswith("A")), [])
        with open(copy_path, "rb") as f:
            copy = f.read()
        if not reused:
            open(os.path.join(old, "OTHER.TXT"), "wb").close()  # takes the freed number
        with open(os.path.join(old, "A.JHR"), "wb") as f:
            f.write(bytes(reversed(copy)))
        made = os.stat(os.path.join(old, "A.JHR")).st_ino
        if reused:
            self.assertEqual(made, original, "ext4 gave the new file another inode number")
        else:
            self.assertNotEqual(made, original)
        if same_number:
            self.assertEqual(os.stat(copy_path).st_ino, made,
                             "the copy on the new ext4 disk has another inode number")
        journal = self.read(JOURNAL)
        before = self.tree()
        r = self.run_here(["/J", "/GZ", "N:\\NEW"])
        self.assertEqual(r.rc, 4, r.out)
        self.assertIn(lines("*** Old place taken again: S:\\MSG\\A.JHR "
                            "(the moved file is N:\\NEW\\A.JHR)."), r.out)
        self.assertTrue(r.out.endswith(CANNOT_FINISH), r.out)
        self.assertEqual(self.read(JOURNAL), journal)
        after = self.tree()
        for name in ["S:MSG/A.JHR"] + ["N:NEW/A" + e for e in JAM_EXT]:
            self.assertEqual(after.get(name), before[name], name)

    # What pathhop-list says a run now does with the journal (the journal
    # view, the plain listing and the preview) is what the run then does:
    # each takes its verdict from the one decision the run acts on.
    def test_the_view_the_listing_and_the_preview_say_what_the_run_does(self):
        def symlink():
            os.rename(self.path(JOURNAL), self.path(".real"))
            os.symlink(".real", self.path(JOURNAL))

        def fifo():
            os.unlink(self.path(JOURNAL))
            os.mkfifo(self.path(JOURNAL))

        cases = (
            ("nothing changed since", lambda: None, "undoes it, file by file as shown.", 0),
            ("a symbolic link to it", symlink,
             "keeps it and changes nothing: it is not a plain file.", 4),
            ("a FIFO", fifo, "keeps it and changes nothing: it is not a plain file.", 4),
            ("damaged", lambda: self.write(JOURNAL, self.read(JOURNAL)[:-1]),
             "keeps it and changes nothing: it is damaged.", 4),
            ("of the Windows build",
             lambda: self.write(JOURNAL, resealed(self.read(JOURNAL),
                                                  lambda b: b.__setitem__(12, ord("W")))),
             "keeps it: the Windows build wrote it; run pathhop.exe here.", 4),
            ("a file at neither place", lambda: os.unlink(self.path("n/NEW/A.JDT")),
             "keeps it: a file of the run is at neither of its places.", 4),
            ("an old place taken again", lambda: self.write("m/MSG/A.JDX", b"a new base"),
             "undoes what it can, file by file as shown, and keeps it: a file stays where it "
             "is.", 4),
        )
        command = "pathhop 'C:\\'"
        for name, change, course, rc in cases:
            with self.subTest(name):
                self.setUp()
                self.one_volume_kill()
                change()

                def listing(args):
                    p = subprocess.run(list_command() + args, cwd=self.dir, env=self.env(),
                                       capture_output=True, stdin=subprocess.DEVNULL,
                                       timeout=60)
                    return p.returncode, p.stdout.decode("latin-1")

                view_rc, view = listing([JOURNAL])
                self.assertIn("A run now (%s) %s\n" % (command, course), view)
                _, plain = listing([])
                _, preview = listing(["/J", "/M", "N:\\NEW"])
                if rc == 0:
                    self.assertIn("%s recovers it;" % command, plain.splitlines()[-1])
                    self.assertIn("a run first recovers the run that left it", preview)
                else:
                    self.assertEqual(plain.splitlines()[-1], "*** areahop.jnl is here: a run "
                                     "now (%s) %s" % (command, course))
                    self.assertIn("*** areahop.jnl found: a run now (%s) %s\n"
                                  % (command, course), preview)
                r = self.run_here(["/J", "/GZ", "N:\\NEW"])
                self.assertEqual(r.rc, rc, r.out)
                self.assertEqual(view_rc, 0 if rc == 0 else 1, view)


class LiveRun(Guarded):
    def test_live_run_is_not_recovered_when_keelpost_cfg_was_saved_anew(self):
        recs = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B")]
        for name in "AB":
            self.base("M", name)
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        # The first run blocks at its first line after the journal is on disk.
        proc, console = self.held(["/J", "/M", "N:\\NEW"], b"")
        self.wait_until(proc, "its journal is written",
                        lambda: self.read(JOURNAL) is not None)
        # An editor saves keelpost.cfg by rename: the run's lock on the old
        # file does not keep a second run off the new one.
        self.write("keelpost.cfg.new", config(recs))
        os.rename(self.path("keelpost.cfg.new"), self.path("keelpost.cfg"))
        log = self.read("areahop.log")
        journal = self.read(JOURNAL)
        r = self.run_here(["/J", "/M", "N:\\NEW"])
        self.assertEqual((r.rc, r.out), (2, OPENING_ERROR))
        self.assertEqual(self.read("areahop.log"), log)
        self.assertEqual(self.read(JOURNAL), journal)
        # The first run goes on, finds keelpost.cfg changed and undoes.
        while console.read(65536):
            pass
        proc.wait(timeout=120)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))


def windows_build_only(case):
    """A case run beside pathhop.exe: the Linux build's run has nothing to
    check in it."""
    return case if WINDOWS else None


@windows_build_only
class OtherBuild(Guarded):
    """pathhop.exe under Wine and the Linux build on one setup: each keeps
    off while the other holds a live journal, and each leaves the other's
    journal of a killed run alone, naming the build that recovers it."""

    def setUp(self):
        super().setUp()
        self.linux = os.environ.get("PATHHOP_LINUX_CMD", "")
        if not os.path.exists(self.linux):
            peers.lacking("needs the Linux build %s (cmake --build --preset release)" % self.linux)
        self.recs = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B")]
        for name in "AB":
            self.base("M", name)
        self.write("keelpost.cfg", config(self.recs))

    def held_run(self, command):
        """A /M run of command blocked at its first console line after the
        pause, its journal on disk."""
        r, w = os.pipe()
        console = os.fdopen(r, "rb", buffering=0)
        self.addCleanup(console.close)
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        proc = subprocess.Popen(command + ["/J", "/M", "N:\\NEW"], cwd=self.dir, env=self.env(),
                                stdin=subprocess.PIPE, stdout=w, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait()))
        seen = b""
        while not seen.endswith(lines(b"Press Enter to continue or CTRL-C to exit...")):
            chunk = console.read(65536)
            self.assertTrue(chunk, "no pause: %r" % seen)
            seen += chunk
        os.write(w, b"=" * 4096)
        os.close(w)
        proc.stdin.write(b"\n")
        proc.stdin.close()
        self.wait_until(proc, "its journal is written", lambda: self.read(JOURNAL) is not None)
        # Saved anew by rename: only the journal's lock keeps another run off.
        self.write("keelpost.cfg.new", config(self.recs))
        os.rename(self.path("keelpost.cfg.new"), self.path("keelpost.cfg"))
        return proc

    def run_with(self, command):
        return subprocess.run(command + ["/J", "/GZ", "N:\\NEW"], cwd=self.dir, env=self.env(),
                              input=b"\n", capture_output=True, timeout=120)

    def case(self, writer, other, message):
        before = self.tree()
        proc = self.held_run(writer)
        r = self.run_with(other)
        self.assertEqual((r.returncode, r.stdout), (2, OPENING_ERROR))
        proc.kill()
        proc.wait()
        journal = self.read(JOURNAL)
        killed = self.tree()
        r = self.run_with(other)
        self.assertEqual(r.returncode, 4, r.stdout)
        self.assertEqual(recovery_report(r.stdout), lines(message) + CANNOT_FINISH)
        self.assertEqual((self.tree(), self.read(JOURNAL)), (killed, journal))
        r = self.run_with(writer)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))

    def test_linux_journal_is_left_to_the_linux_build(self):
        self.case([self.linux], program(), "*** Found areahop.jnl of the Linux build: run "
                                           "pathhop on Linux here to recover it.")

    def test_windows_journal_is_left_to_pathhop_exe(self):
        self.case(program(), [self.linux], "*** Found areahop.jnl of the Windows build: run "
                                           "pathhop.exe here to recover it.")

