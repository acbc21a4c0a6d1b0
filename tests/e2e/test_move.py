"""Moving the bases with /M: complete areas, failed moves, stops that put
every base back, and /E that never splits a base."""

import errno
import fcntl
import os
import shutil
import signal
import struct

import peers
from harness import PROMPT, WINDOWS, Scratch, held_at, linux_build_only, lines, status
from keelcfg import JAM, SQUISH, area, config, with_path

JAM_EXT = (".JHR", ".JDX", ".JDT", ".JLR")
SQUISH_EXT = (".SQI", ".SQD", ".SQL")


def after_prompt(out):
    return out.split(lines(PROMPT), 1)[1]


class Moves(Scratch):
    def setUp(self):
        super().setUp()
        self.drive_d = self.path("d")

    def env(self):
        """Drives M: and N: mapped to the scratch directories, for the Linux
        build through its variables, for the Windows build through the Wine
        prefix's dosdevices links."""
        env = dict(os.environ)
        env["PATHHOP_DRIVE_M"] = self.path("c")
        env["PATHHOP_DRIVE_N"] = self.drive_d
        prefix = os.environ.get("WINEPREFIX")
        if prefix:
            for letter, target in (("m", self.path("c")), ("n", self.drive_d)):
                link = os.path.join(prefix, "dosdevices", letter + ":")
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(target, link)
        return env

    def base(self, directory, name, extensions=JAM_EXT, root=None):
        """Writes a base whose files have distinct content."""
        where = os.path.join(root or self.path("c"), directory)
        os.makedirs(where, exist_ok=True)
        for ext in extensions:
            with open(os.path.join(where, name + ext), "wb") as f:
                f.write(("%s%s " % (name, ext)).encode() * 50)

    def tree(self):
        """Every file under the drives, with its content."""
        files = {}
        for top in (self.path("c"), self.drive_d):
            for root, _, names in os.walk(top):
                for n in names:
                    p = os.path.join(root, n)
                    with open(p, "rb") as f:
                        files[os.path.relpath(p, os.path.dirname(top)) if top != self.drive_d
                              else "D:" + os.path.relpath(p, top)] = f.read()
        return files

    def run_move(self, args, recs):
        os.makedirs(self.path("c"), exist_ok=True)
        os.makedirs(self.drive_d, exist_ok=True)
        return self.run_program(args, cfg=config(recs), env=self.env())

    def moved_files(self, before, renames):
        """before with the files renamed as renames says (old key: new key)."""
        after = dict(before)
        for old, new in renames.items():
            after[new] = after.pop(old)
        return after

    def test_complete_areas_and_the_lower_case_rule(self):
        os.makedirs(self.path("d/NEW"))
        self.base("MSG", "NETMAIL")
        self.base("SQ", "chat", [e.lower() for e in SQUISH_EXT])  # as Linux tossers write
        recs = [area("NETMAIL", "M:\\MSG\\NETMAIL", JAM), area("CHAT", "M:\\sq\\CHAT", SQUISH)]
        before = self.tree()
        r = self.run_move(["/J", "/S", "/M", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(after_prompt(r.out), lines(
            status("NETMAIL", " path changed OK."), status("NETMAIL", " moved OK."),
            status("CHAT", " path changed OK."), status("CHAT", " moved OK."),
            "\n2 areas changed.", "Writing keelpost.cfg...", "*** OK."))
        renames = {"c/MSG/NETMAIL" + e: "D:NEW/NETMAIL" + e for e in JAM_EXT}
        # Found only through its lower-case name, a file keeps lower case on
        # Linux; Windows names it as composed.
        renames.update({"c/SQ/chat" + e.lower(): "D:NEW/" + ("CHAT" + e if WINDOWS else "chat" + e.lower())
                        for e in SQUISH_EXT})
        self.assertEqual(self.tree(), self.moved_files(before, renames))
        self.assertEqual(r.cfg, config([with_path(recs[0], "N:\\NEW\\NETMAIL"),
                                        with_path(recs[1], "N:\\NEW\\CHAT")]))

        # A second run into the same directory moves every file onto itself.
        moved = self.tree()
        r = self.run_program(["/J", "/S", "/M", "N:\\NEW"], env=self.env())
        self.assertEqual(r.rc, 0, r.out)
        self.assertIn(lines(status("CHAT", " path changed OK."), status("CHAT", " moved OK.")),
                      r.out)
        self.assertEqual(self.tree(), moved)

    def test_files_moved_back_keep_their_spelling_on_disk(self):
        # A stop at the last area, or with /E a put-back of each area (a
        # destination file taken), moves echo007.jhr and Echo008.Jdt back
        # under the names they had on disk, in both builds.
        recs = [area("ECHO007", "M:\\MSG\\ECHO007"), area("ECHO008", "M:\\MSG\\ECHO008"),
                area("BLOCKED", "M:\\MSG\\BLOCKED")]
        for args, rc, taken in ((["/J", "/M", "N:\\NEW"], 4, ["BLOCKED.JDT"]),
                                (["/J", "/M", "/E", "N:\\NEW"], 0,
                                 ["BLOCKED.JDT", "ECHO007.JLR", "ECHO008.JLR"])):
            with self.subTest(args=args):
                self.fresh()
                self.drive_d = self.path("d")
                os.makedirs(self.path("d/NEW"))
                self.base("MSG", "echo007", [e.lower() for e in JAM_EXT])
                self.base("MSG", "Echo008", [e.capitalize() for e in JAM_EXT])
                self.base("MSG", "BLOCKED")
                for name in taken:
                    with open(self.path("d/NEW/" + name), "wb") as f:
                        f.write(b"taken")
                before = self.tree()
                r = self.run_move(args, recs)
                self.assertEqual(r.rc, rc, r.out)
                self.assertEqual(r.out.count(b" moved back."), 3, r.out)
                self.assertEqual(self.tree(), before)

    @linux_build_only
    def test_what_else_the_bases_directory_holds_stays(self):
        # Beside the base netmail.J?? that keelpost.cfg stores as netmail:
        # another spelling of one of its names (the exact one wins), or a
        # name as long as a directory entry's can be.
        for other in ("NETMAIL.JHR", "n" * 251 + ".JHR"):
            with self.subTest(other=other[:12]):
                self.fresh()
                self.drive_d = self.path("d")
                os.makedirs(self.path("d/NEW"))
                self.base("MSG", "netmail")
                with open(self.path("c/MSG/" + other), "wb") as f:
                    f.write(b"not the base")
                recs = [area("NETMAIL", "M:\\MSG\\netmail")]
                before = self.tree()
                r = self.run_move(["/J", "/M", "N:\\NEW"], recs)
                self.assertEqual(r.rc, 0, r.out)
                self.assertEqual(after_prompt(r.out), lines(
                    status("NETMAIL", " path changed OK."), status("NETMAIL", " moved OK."),
                    "\n1 areas changed.", "Writing keelpost.cfg...", "*** OK."))
                self.assertEqual(self.tree(), self.moved_files(
                    before, {"c/MSG/netmail" + e: "D:NEW/netmail" + e for e in JAM_EXT}))

    def test_without_m_no_file_is_touched(self):
        self.base("MSG", "NETMAIL")
        before = self.tree()
        r = self.run_move(["/J", "N:\\NOWHERE"], [area("NETMAIL", "M:\\MSG\\NETMAIL")])
        self.assertEqual(r.rc, 0)
        self.assertNotIn(b"moved OK", r.out)
        self.assertEqual(self.tree(), before)

    def test_missing_lastread_file(self):
        os.makedirs(self.path("d/NEW"))
        self.base("MSG", "NET", JAM_EXT[:3])
        self.base("MSG", "SECOND")
        recs = [area("NET", "M:\\MSG\\NET"), area("SECOND", "M:\\MSG\\SECOND")]
        before = self.tree()
        r = self.run_move(["/J", "/M", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 4)
        self.assertEqual(after_prompt(r.out), lines(
            status("NET", " path changed OK."),
            "Error: File not found. Cannot move M:\\MSG\\NET.JLR",
            "*** Stop on error.", status("NET", " moved back.")))
        self.assertTrue(r.log.endswith(after_prompt(r.out)))
        self.assertEqual(r.cfg, config(recs))
        self.assertEqual(self.tree(), before)

        # With /E the base is whole without its lastread file: it moves.
        r = self.run_program(["/J", "/M", "/E", "N:\\NEW"], env=self.env())
        self.assertEqual(r.rc, 0)
        self.assertIn(lines(status("NET", " path changed OK."),
                            "Error: File not found. Cannot move M:\\MSG\\NET.JLR",
                            status("SECOND", " path changed OK."),
                            status("SECOND", " moved OK."), "\n2 areas changed."), r.out)
        self.assertEqual(r.cfg, config([with_path(recs[0], "N:\\NEW\\NET"),
                                        with_path(recs[1], "N:\\NEW\\SECOND")]))
        self.assertEqual(sorted(k for k in self.tree() if k.startswith("D:")),
                         sorted(["D:NEW/NET" + e for e in JAM_EXT[:3]] +
                                ["D:NEW/SECOND" + e for e in JAM_EXT]))

    def test_taken_destination_puts_the_area_back(self):
        # Somebody else's file, and one with the same bytes and time as the
        # source on its volume: neither is a copy that a move left there.
        for identical in (False, True):
            with self.subTest(identical=identical):
                self.fresh()
                self.drive_d = self.path("d")
                self.base("MSG", "NET")
                self.base("NEW", "NET" if identical else "OTHER", [".JDT"], root=self.drive_d)
                taken = os.path.join(self.drive_d, "NEW", "NET.JDT")
                if identical:
                    source = self.path("c/MSG/NET.JDT")
                    os.utime(taken, ns=(os.stat(source).st_atime_ns, os.stat(source).st_mtime_ns))
                else:
                    os.rename(os.path.join(self.drive_d, "NEW", "OTHER.JDT"), taken)
                self.check_taken_destination()

    def check_taken_destination(self):
        recs = [area("NET", "M:\\MSG\\NET")]
        before = self.tree()
        expected = lines(status("NET", " path changed OK."),
                         "Error: File exists. Cannot move M:\\MSG\\NET.JDT")
        r = self.run_move(["/J", "/M", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 4)
        self.assertEqual(after_prompt(r.out), expected + lines(
            "*** Stop on error.", status("NET", " moved back.")))
        self.assertEqual(self.tree(), before)
        r = self.run_move(["/J", "/M", "/E", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 0)
        self.assertEqual(after_prompt(r.out), expected + lines(
            status("NET", " moved back."), status("NET", " path restored."), "Nothing to do."))
        self.assertEqual(r.cfg, config(recs))
        self.assertEqual(self.tree(), before)

    def test_across_volumes_a_taken_name_in_the_middle_of_a_batch(self):
        """Three small bases go across volumes in one batch; the second
        cannot follow. Without /E the run stops there and every base stays;
        with /E that base alone stays. The lines are those of moves one by
        one, and no copy is left behind."""
        self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.drive_d, True)
        for name in ("A", "B", "C"):
            self.base("MSG", name)
        self.base("NEW", "B", [".JDT"], root=self.drive_d)
        with open(os.path.join(self.drive_d, "NEW", "B.JDT"), "wb") as f:
            f.write(b"somebody else's")
        recs = [area(n, "M:\\MSG\\" + n) for n in ("A", "B", "C")]
        before = self.tree()
        taken = lines(status("B", " path changed OK."),
                      "Error: File exists. Cannot move M:\\MSG\\B.JDT")
        for args, rc, tail, moved in (
                (["/J", "/M", "N:\\NEW"], 4,
                 taken + lines("*** Stop on error.", status("B", " moved back."),
                               status("A", " moved back.")), ()),
                (["/J", "/M", "/E", "N:\\NEW"], 0,
                 taken + lines(status("B", " moved back."), status("B", " path restored."),
                               status("C", " path changed OK."), status("C", " moved OK."),
                               "\n2 areas changed."), ("A", "C"))):
            with self.subTest(args=args):
                r = self.run_move(args, recs)
                self.assertEqual(r.rc, rc)
                out = after_prompt(r.out)
                self.assertTrue(out.startswith(lines(status("A", " path changed OK."),
                                                     status("A", " moved OK.")) + tail), out)
                self.assertEqual(self.tree(), self.moved_files(
                    before, {"c/MSG/%s%s" % (n, e): "D:NEW/%s%s" % (n, e)
                             for n in moved for e in JAM_EXT}))
                if moved:
                    self.run_move(["/J", "/M", "M:\\MSG"], [area(n, "N:\\NEW\\" + n)
                                                             for n in moved])

    def test_across_volumes_the_way_back_goes_in_one_batch(self):
        """The last base cannot follow: the run stops and the bases before
        it come back across volumes in one batch, with one flush of the old
        place's file system and one of its directory (and the one before
        the journal goes). A batch whose flush fails moves its files back
        one by one. Either way the lines are those of moves one by one and
        no copy is left behind."""
        if WINDOWS:
            return  # the fault library acts on the Linux build only
        library = os.environ.get("PATHHOP_FAULT_LIBRARY")
        if not library:
            peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
        self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.drive_d, True)
        for name in ("A", "B", "C"):
            self.base("MSG", name)
        self.base("NEW", "C", [".JDT"], root=self.drive_d)
        recs = [area(n, "M:\\MSG\\" + n) for n in ("A", "B", "C")]
        before = self.tree()
        report = self.path(".fault-report")
        tail = lines("Error: File exists. Cannot move M:\\MSG\\C.JDT", "*** Stop on error.",
                     status("C", " moved back."), status("B", " moved back."),
                     status("A", " moved back."))
        for label, fault, flushes in (
                ("in one batch", {}, ["call fsync 2", "call syncfs 1"]),
                ("its flush failed", {"FAULT_AT": "1", "FAULT_ERRNO": "EIO"},
                 ["call fsync 9", "call syncfs 9"])):
            with self.subTest(label):
                if os.path.exists(report):
                    os.unlink(report)
                env = self.env()
                env.update(LD_PRELOAD=library, FAULT_REPORT=report, FAULT_CALL="syncfs,fsync",
                           FAULT_PATH=self.path("c/MSG"), ASAN_OPTIONS="verify_asan_link_order=0",
                           **fault)
                os.makedirs(self.path("c"), exist_ok=True)
                r = self.run_program(["/J", "/M", "N:\\NEW"], cfg=config(recs), env=env)
                self.assertEqual(r.rc, 4, r.out)
                self.assertTrue(r.out.endswith(tail), r.out)
                self.assertEqual(self.tree(), before)
                with open(report) as f:
                    calls = sorted(l for l in f.read().splitlines() if l.startswith("call "))
                self.assertEqual(calls, flushes)

    def test_new_directory_that_does_not_exist(self):
        """A missing new directory is a missing path (3), also when it is
        the drive's own directory that is missing (a mistyped
        PATHHOP_DRIVE_N, a disk not mounted): never a missing file, which
        with /E would give the area its new path while its base stays."""
        failures = lines(*["Error: Path not found. Cannot move M:\\MSG\\NET" + e
                           for e in SQUISH_EXT])
        for label, drive, new in (("new directory", "d", "N:\\NEW"),
                                  ("drive directory", "nothere", "N:\\NEW"),
                                  ("drive directory as the new one", "nothere", "N:\\")):
            with self.subTest(label):
                self.fresh()
                self.drive_d = self.path(drive)
                self.base("MSG", "NET", SQUISH_EXT)
                os.makedirs(self.path("d"))
                recs = [area("NET", "M:\\MSG\\NET", SQUISH)]
                before = self.tree()
                r = self.run_program(["/S", "/M", new], cfg=config(recs), env=self.env())
                self.assertEqual(r.rc, 4)
                self.assertEqual(after_prompt(r.out), lines(status("NET", " path changed OK.")) +
                                 failures + lines("*** Stop on error."))
                r = self.run_program(["/S", "/M", "/E", new], env=self.env())
                self.assertEqual(r.rc, 0)
                self.assertEqual(after_prompt(r.out), lines(status("NET", " path changed OK.")) +
                                 failures + lines(status("NET", " path restored."),
                                                  "Nothing to do."))
                self.assertEqual(r.cfg, config(recs))
                self.assertEqual(self.tree(), before)

    def test_a_refused_copy_in_the_kernel_is_tried_once_a_pair(self):
        """Across volumes the bytes are copied in the kernel: copy_file_range,
        and sendfile where the two file systems refuse it (EXDEV between
        most). A refused way is tried once for the pair of file systems,
        not once a file, and every copy is whole."""
        if WINDOWS:
            return
        self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.drive_d, True)
        os.makedirs(os.path.join(self.drive_d, "NEW"))
        for name in ("A", "B", "C"):
            self.base("MSG", name)
        recs = [area(n, "M:\\MSG\\" + n) for n in ("A", "B", "C")]
        before = self.tree()
        env = self.faulted_env(FAULT_CALL="copy_file_range,sendfile")
        r = self.run_program(["/J", "/M", "N:\\NEW"], cfg=config(recs), env=env)
        self.assertEqual(r.rc, 0, r.out)
        with open(self.path("faults")) as f:
            calls = {line.split()[1]: int(line.split()[2]) for line in f.read().splitlines()
                     if line.startswith("call ")}
        self.assertTrue(calls.get("copy_file_range"), calls)
        if calls.get("sendfile"):
            self.assertEqual(calls["copy_file_range"], 1, calls)
        self.assertEqual(self.tree(), self.moved_files(
            before, {"c/MSG/%s%s" % (n, e): "D:NEW/%s%s" % (n, e)
                     for n in ("A", "B", "C") for e in JAM_EXT}))

    def faulted_env(self, **faults):
        """The drives' environment with the fault library loaded and set
        by faults; None for the Windows build, which it cannot enter."""
        if WINDOWS:
            return None
        library = os.environ.get("PATHHOP_FAULT_LIBRARY")
        if not library:
            peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
        env = self.env()
        env.update(faults, LD_PRELOAD=library, FAULT_REPORT=self.path("faults"),
                   ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        return env

    def fired(self):
        with open(self.path("faults")) as f:
            return [line for line in f.read().splitlines() if line.startswith("fired ")]

    def test_a_failed_rename_is_named_by_what_failed(self):
        """EIO is 5 on Linux, the number Windows gives access denied: it is
        shown as unknown code 5. ENOENT with the source in its place is a
        missing directory of the destination, not a missing file. Either
        way the area fails as any other does."""
        for errno_name, failure in (("EIO", "Error unknown, code: 5."),
                                    ("ENOENT", "Error: Path not found.")):
            with self.subTest(errno_name):
                self.fresh()
                self.drive_d = self.path("d")
                self.base("MSG", "A")
                os.makedirs(self.path("d/NEW"))
                recs = [area("A", "M:\\MSG\\A")]
                before = self.tree()
                env = self.faulted_env(FAULT_CALL="renameat2", FAULT_PATH="MSG/A.JDX",
                                       FAULT_AT="1", FAULT_ERRNO=errno_name)
                if env is None:
                    return
                r = self.run_program(["/J", "/M", "N:\\NEW"], cfg=config(recs), env=env)
                self.assertEqual(self.fired(), ["fired renameat2 1"])
                self.assertEqual(r.rc, 4, r.out)
                self.assertEqual(after_prompt(r.out), lines(
                    status("A", " path changed OK."), failure + " Cannot move M:\\MSG\\A.JDX",
                    "*** Stop on error.", status("A", " moved back.")))
                self.assertEqual(self.tree(), before)
                self.assertEqual(r.cfg, config(recs))

    @linux_build_only
    def test_a_put_back_finds_each_file_before_it_moves_it_back(self):
        """A put-back with /E looks where each moved file is, as the next
        run's recovery does: a file made at an old place during the run, or
        a moved file gone from both places, keeps the whole area at its new
        place and the journal for the next run, which refuses it the same
        way; the file at the old place is never touched."""
        for case in ("taken again", "at neither place"):
            with self.subTest(case):
                self.fresh()
                self.drive_d = self.path("d")
                self.base("MSG", "A")
                os.makedirs(self.path("d/NEW"))
                recs = [area("A", "M:\\MSG\\A")]
                self.write("keelpost.cfg", config(recs))
                # Held just before the lastread file moves, the other three
                # moved: its new name gets taken, so that the area fails and
                # /E puts it back, and the .JHR gets a new file at its old
                # place, or is taken away from its new one.
                proc = held_at(self, ["/J", "/M", "/E", "N:\\NEW"], self.dir, self.env(),
                               "renameat2", "MSG/A.JLR")
                with open(self.path("d/NEW/A.JLR"), "wb") as f:
                    f.write(b"made during the run")
                if case == "taken again":
                    with open(self.path("c/MSG/A.JHR"), "wb") as f:
                        f.write(b"made during the run")
                else:
                    os.rename(self.path("d/NEW/A.JHR"), self.path("gone"))
                os.kill(proc.pid, signal.SIGCONT)
                proc.wait(timeout=120)
                out = self.read(".out")
                refusal = ("*** Old place taken again: M:\\MSG\\A.JHR (the moved file is "
                           "N:\\NEW\\A.JHR)." if case == "taken again" else
                           "*** Found at neither place: M:\\MSG\\A.JHR and N:\\NEW\\A.JHR (a disk "
                           "not mounted?)")
                self.assertEqual(proc.returncode, 4, out)
                # Once for the put-back, once for the undo of the stop,
                # which says that the journal is kept.
                self.assertEqual(after_prompt(out), lines(
                    status("A", " path changed OK."),
                    "Error: File exists. Cannot move M:\\MSG\\A.JLR", refusal,
                    "*** Stop on error.", refusal,
                    "*** pathhop-list shows what areahop.jnl holds and where each file is now.",
                    "*** Recovery cannot finish: areahop.jnl is kept."))
                self.assertEqual(self.read("keelpost.cfg"), config(recs))
                self.assertTrue(os.path.exists(self.path("areahop.jnl")))
                tree = self.tree()
                for ext in (".JDX", ".JDT"):
                    self.assertIn("D:NEW/A" + ext, tree)
                    self.assertNotIn("c/MSG/A" + ext, tree)
                if case == "taken again":
                    self.assertEqual(tree["c/MSG/A.JHR"], b"made during the run")
                    self.assertIn("D:NEW/A.JHR", tree)
                again = self.run_program(["/J", "/M", "N:\\NEW"], env=self.env())
                self.assertEqual(again.rc, 4, again.out)
                self.assertIn(lines(refusal), again.out)
                self.assertIn(lines("*** Recovery cannot finish: areahop.jnl is kept."),
                              again.out)
                self.assertEqual(self.tree(), tree)

    def test_a_file_missing_by_its_code_but_there_puts_the_area_back(self):
        """A file whose move failed with 2 keeps the area from its new path
        under /E when the file is at the old place after all."""
        self.base("MSG", "A")
        os.makedirs(self.path("d/NEW"))
        recs = [area("A", "M:\\MSG\\A")]
        before = self.tree()
        # The rename fails as if the file were gone, and so does the look
        # that tells a missing file from a missing directory.
        env = self.faulted_env(FAULT_CALL="renameat2,lstat", FAULT_PATH="MSG/A.JDT",
                               FAULT_AT="1,2", FAULT_ERRNO="ENOENT")
        if env is None:
            return
        r = self.run_program(["/J", "/M", "/E", "N:\\NEW"], cfg=config(recs), env=env)
        self.assertEqual(self.fired(), ["fired renameat2 1", "fired lstat 2"])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(after_prompt(r.out), lines(
            status("A", " path changed OK."), "Error: File not found. Cannot move M:\\MSG\\A.JDT",
            status("A", " moved back."), status("A", " path restored."), "Nothing to do."))
        self.assertEqual(self.tree(), before)
        self.assertEqual(r.cfg, config(recs))

    def test_more_directories_than_handles_under_a_small_file_limit(self):
        """Renames go through a handle of each directory, up to a number
        that leaves the window's base locks room under the open-file
        limit; the directories beyond go by path, and every base moves."""
        os.makedirs(self.path("d/NEW"))
        count = 120
        for i in range(count):
            self.base("D%d" % i, "B%d" % i)
        recs = [area("A%d" % i, "M:\\D%d\\B%d" % (i, i)) for i in range(count)]
        before = self.tree()
        os.makedirs(self.drive_d, exist_ok=True)
        r = self.run_program(["/J", "/M", "N:\\NEW"], cfg=config(recs), env=self.env(),
                             wrap=("sh", "-c", 'ulimit -n 100 && exec "$@"', "sh"))
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(r.out.count(b" moved OK."), count, r.out)
        self.assertEqual(self.tree(), self.moved_files(before, {
            "c/D%d/B%d%s" % (i, i, e): "D:NEW/B%d%s" % (i, e)
            for i in range(count) for e in JAM_EXT}))

    def test_two_bases_of_one_name(self):
        os.makedirs(self.path("d/NEW"))
        self.base("ONE", "NET")
        self.base("TWO", "NET")
        recs = [area("FIRST", "M:\\ONE\\NET"), area("SECOND", "M:\\TWO\\NET")]
        before = self.tree()
        r = self.run_move(["/J", "/M", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 4)
        self.assertEqual(after_prompt(r.out), lines(
            status("FIRST", " path changed OK."), status("FIRST", " moved OK."),
            status("SECOND", " path changed OK."),
            *["Error: File exists. Cannot move M:\\TWO\\NET" + e for e in JAM_EXT],
            "*** Stop on error.", status("FIRST", " moved back.")))
        self.assertEqual(self.tree(), before)
        self.assertEqual(r.cfg, config(recs))

        r = self.run_move(["/J", "/M", "/E", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 0)
        self.assertTrue(r.out.endswith(lines(status("SECOND", " path restored."),
                                             "\n1 areas changed.", "Writing keelpost.cfg...",
                                             "*** OK.")))
        self.assertEqual(r.cfg, config([with_path(recs[0], "N:\\NEW\\NET"), recs[1]]))

    def test_base_listed_twice_moves_once(self):
        # The later area finds its files gone, as Windows would: with /E
        # its record follows the base; without, the run stops and moves
        # everything back.
        for second in ("M:\\MSG\\NET", "m:\\msg\\net"):
            for args, rc in ((["/J", "/M", "/E", "N:\\NEW"], 0), (["/J", "/M", "N:\\NEW"], 4)):
                with self.subTest(second=second, args=args):
                    self.fresh()
                    self.drive_d = self.path("d")
                    os.makedirs(self.path("d/NEW"))
                    self.base("MSG", "NET")
                    recs = [area("FIRST", "M:\\MSG\\NET"), area("SECOND", second)]
                    before = self.tree()
                    r = self.run_move(args, recs)
                    self.assertEqual(r.rc, rc, r.out)
                    missing = lines(status("SECOND", " path changed OK."),
                                    *["Error: File not found. Cannot move %s%s" % (second, e)
                                      for e in JAM_EXT])
                    moved = lines(status("FIRST", " path changed OK."),
                                  status("FIRST", " moved OK."))
                    if rc == 0:
                        self.assertEqual(after_prompt(r.out), moved + missing + lines(
                            "\n2 areas changed.", "Writing keelpost.cfg...", "*** OK."))
                        self.assertEqual(r.cfg, config([
                            with_path(recs[0], "N:\\NEW\\NET"),
                            with_path(recs[1], "N:\\NEW\\" + second[-3:])]))
                        self.assertEqual(self.tree(), self.moved_files(
                            before, {"c/MSG/NET" + e: "D:NEW/NET" + e for e in JAM_EXT}))
                    else:
                        self.assertEqual(after_prompt(r.out), moved + missing + lines(
                            "*** Stop on error.", status("FIRST", " moved back.")))
                        self.assertEqual(r.cfg, config(recs))
                        self.assertEqual(self.tree(), before)

    def test_base_listed_twice_whose_first_area_cannot_move(self):
        # Another program holds the base's lock: the first area stays, so
        # the second, which found its files gone, stays with it.
        if WINDOWS:
            return  # the lock is taken by a Linux process, which pathhop.exe does not see
        os.makedirs(self.path("d/NEW"))
        self.base("MSG", "NET")
        recs = [area("FIRST", "M:\\MSG\\NET"), area("SECOND", "m:\\msg\\net")]
        before = self.tree()
        with open(self.path("c/MSG/NET.JHR"), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            r = self.run_move(["/J", "/M", "/E", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 0, r.out)
        self.assertTrue(after_prompt(r.out).endswith(lines(
            *["Error: File not found. Cannot move m:\\msg\\net" + e for e in JAM_EXT],
            status("SECOND", " path restored."), "Nothing to do.")), r.out)
        self.assertEqual(r.cfg, config(recs))
        self.assertEqual(self.tree(), before)

    def test_stored_extension_stays_in_the_source_names(self):
        os.makedirs(self.path("d/NEW"))
        self.base("MAIL", "NET.OLD")
        before = self.tree()
        r = self.run_move(["/J", "/M", "N:\\NEW"], [area("NET", "M:\\MAIL\\NET.OLD")])
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(self.tree(), self.moved_files(
            before, {"c/MAIL/NET.OLD" + e: "D:NEW/NET" + e for e in JAM_EXT}))

    def test_too_long_path_after_moved_areas(self):
        os.makedirs(self.path("d/NEW"))
        self.base("MSG", "A")
        self.base("MSG", "B", SQUISH_EXT)
        recs = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B", SQUISH),
                area("LONG", "M:\\MSG\\" + "L" * 50)]
        before = self.tree()
        r = self.run_move(["/J", "/S", "/M", "N:\\NEW"], recs)
        self.assertEqual(r.rc, 13)
        self.assertTrue(r.out.endswith(lines(
            "*** Program halted.", status("B", " moved back."), status("A", " moved back."))))
        self.assertEqual(self.tree(), before)
        self.assertEqual(r.cfg, config(recs))

    def test_across_volumes_and_back(self):
        self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.drive_d, True)
        self.base("MSG", "A")
        self.base("MSG", "B", JAM_EXT[:2])
        recs = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B")]
        before = self.tree()
        r = self.run_move(["/J", "/M", "N:\\"], recs)
        self.assertEqual(r.rc, 4)
        self.assertTrue(r.out.endswith(lines(
            "*** Stop on error.", status("B", " moved back."), status("A", " moved back."))))
        self.assertEqual(self.tree(), before)
        r = self.run_move(["/J", "/M", "/E", "N:\\"], recs)
        self.assertEqual(r.rc, 0)
        self.assertEqual(self.tree(), self.moved_files(
            before, {"c/MSG/%s%s" % (n, e): "D:%s%s" % (n, e)
                     for n, exts in (("A", JAM_EXT), ("B", JAM_EXT[:2])) for e in exts}))

    def test_across_volumes_the_copies_keep_owner_group_mode_and_time(self):
        """As mv does: run by root, a moved file keeps its owner and group;
        run by a user who may not give files away, the copy becomes that
        user's and the run goes on. The whole mode, setgid and sticky bits
        included, and the time to the nanosecond stay."""
        if WINDOWS:
            return  # Windows files have no POSIX owner and group to keep
        if os.geteuid() != 0:
            self.skipTest("only root may give a file to another owner")
        other_user = ["setpriv", "--reuid=4321", "--regid=4321", "--clear-groups"]
        for label, wrap, owner in (("root", (), (1234, 2345)),
                                   ("another user", other_user, (4321, 4321))):
            with self.subTest(label):
                self.fresh()
                self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
                self.addCleanup(shutil.rmtree, self.drive_d, True)
                self.base("MSG", "A")
                for top in (self.dir, self.path("c"), self.path("c/MSG"), self.drive_d):
                    os.chmod(top, 0o777)
                times = {}
                for i, ext in enumerate(JAM_EXT):
                    p = self.path("c/MSG/A" + ext)
                    os.chown(p, 1234, 2345)
                    os.chmod(p, (0o644, 0o1604, 0o2664, 0o444)[i])  # sticky, setgid
                    os.utime(p, ns=(1_500_000_000_123_456_789, 1_600_000_000_987_654_321 + i))
                    times[ext] = os.lstat(p)
                self.write("keelpost.cfg", config([area("A", "M:\\MSG\\A")]), 0o666)
                r = self.run_program(["/J", "/M", "N:\\"], env=self.env(), wrap=wrap)
                self.assertEqual(r.rc, 0, r.out)
                for ext in JAM_EXT:
                    st = os.lstat(os.path.join(self.drive_d, "A" + ext))
                    self.assertEqual((st.st_uid, st.st_gid), owner, ext)
                    self.assertEqual(st.st_mode, times[ext].st_mode, ext)
                    self.assertEqual(st.st_mtime_ns, times[ext].st_mtime_ns, ext)


def acl(*entries):
    """A POSIX ACL as its extended attribute holds it: (tag, perm, id)."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


class WhatMvKeeps(Scratch):
    """Across volumes a copy keeps what mv keeps: extended attributes,
    POSIX ACLs, and the holes of a sparse file."""
    env = Moves.env
    base = Moves.base

    def prepare(self):
        """Base A, and N: on another volume; False for the Windows build,
        whose files have no POSIX attributes, ACLs or holes to keep."""
        if WINDOWS:
            return False
        self.drive_d = peers.other_volume_or_lacking(self.dir, "pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.drive_d, True)
        self.base("MSG", "A")
        return True

    def holds(self, name, value):
        """Whether the files of both volumes can hold the attribute."""
        for top in (self.path("c"), self.drive_d):
            probe = os.path.join(top, "probe")
            open(probe, "wb").close()
            try:
                os.setxattr(probe, name, value)
            except OSError as e:
                if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP, errno.EPERM):
                    raise
                return False
            finally:
                os.unlink(probe)
        return True

    def test_extended_attributes_and_acls(self):
        if not self.prepare():
            return
        # user_obj rw, user 1234 r, group_obj r, mask rw, other none
        access = acl((1, 6, 0xFFFFFFFF), (2, 4, 1234), (4, 4, 0xFFFFFFFF),
                     (0x10, 6, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF))
        attributes = [("user.origin", b"tosser\0bytes\xff"), ("user.empty", b""),
                      ("system.posix_acl_access", access)]
        if os.geteuid() == 0:
            attributes.append(("trusted.mark", b"root only"))
        for name, value in attributes:
            if not self.holds(name, value):
                peers.lacking("%s: a volume that holds it, of %s and %s"
                              % (name, peers.describe(self.dir), peers.describe(self.drive_d)))
        for ext in JAM_EXT:
            for name, value in attributes:
                os.setxattr(self.path("c/MSG/A" + ext), name, value)
        before = {ext: (os.lstat(self.path("c/MSG/A" + ext)).st_mode,
                        {n: os.getxattr(self.path("c/MSG/A" + ext), n) for n, _ in attributes})
                  for ext in JAM_EXT}
        r = self.run_program(["/J", "/M", "N:\\"], cfg=config([area("A", "M:\\MSG\\A")]),
                             env=self.env())
        self.assertEqual(r.rc, 0, r.out)
        for ext in JAM_EXT:
            moved = os.path.join(self.drive_d, "A" + ext)
            self.assertEqual((os.lstat(moved).st_mode,
                              {n: os.getxattr(moved, n) for n, _ in attributes}), before[ext])

    def test_holes_of_a_sparse_file_stay_holes(self):
        if not self.prepare():
            return
        jdt = self.path("c/MSG/A.JDT")
        os.truncate(jdt, 64 << 20)
        with open(jdt, "r+b") as f:
            f.seek(32 << 20)
            f.write(b"in the middle")
            f.seek((64 << 20) - 3)
            f.write(b"end")
        os.truncate(self.path("c/MSG/A.JLR"), 16 << 20)  # a hole to its end
        if os.lstat(jdt).st_blocks * 512 >= 1 << 20:
            peers.lacking("a file system with sparse files: " + peers.describe(self.dir))
        with open(jdt, "rb") as f:
            content = f.read()
        r = self.run_program(["/J", "/M", "N:\\"], cfg=config([area("A", "M:\\MSG\\A")]),
                             env=self.env())
        self.assertEqual(r.rc, 0, r.out)
        for ext, size in ((".JDT", 64 << 20), (".JLR", 16 << 20)):
            moved = os.path.join(self.drive_d, "A" + ext)
            st = os.lstat(moved)
            self.assertEqual(st.st_size, size, ext)
            self.assertLess(st.st_blocks * 512, 1 << 20, ext)
        with open(os.path.join(self.drive_d, "A.JDT"), "rb") as f:
            self.assertEqual(f.read(), content)
