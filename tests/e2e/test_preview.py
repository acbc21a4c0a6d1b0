"""pathhop-list given pathhop's arguments previews that run: it changes
nothing, and the run then agrees with it. Where the preview says 0 the
run ends without a stop or a put-back; where it says 1 the run meets the
problem the preview named."""

import os
import shlex
import shutil
import subprocess
import sys
import unittest

import peers
from harness import WINDOWS, Scratch, linux_build_only, program
from keelcfg import JAM, SQUISH, area, config, read_areas
from preview_setups import disagreement, try_setup

JAM_EXT = (".JHR", ".JDX", ".JDT", ".JLR")


def comm(pid):
    """The command name of a process, as fuser shows it."""
    with open("/proc/%d/comm" % pid) as f:
        return f.read().rstrip("\n")


SQUISH_EXT = (".SQI", ".SQD", ".SQL")
NET = ("NETMAIL", "M:\\MSG\\NETMAIL", JAM, 0)
CHAT = ("CHAT", "M:\\SQ\\chat", SQUISH, 1)
NET_FILES = ["c/MSG/NETMAIL" + e for e in JAM_EXT]
# What a peer runs to hold the lock of a base: byte 0 of its .JHR, for writing.
LOCK_BYTE_0 = "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
CHAT_FILES = ["c/SQ/chat" + e.lower() for e in SQUISH_EXT]  # as Linux tossers write

# label, areas, files and directories to make, arguments, the preview's
# exit code, what its output names, the run's exit code and what the run
# meets (for a preview of 1).
CASES = [
    ("clean", [NET, CHAT], NET_FILES + CHAT_FILES + ["d/NEW/"], ["/J", "/S", "/M", "N:\\NEW"],
     0, [], 0, None),
    ("second run into the same place", [("NETMAIL", "N:\\NEW\\NETMAIL", JAM, 0)],
     ["d/NEW/NETMAIL" + e for e in JAM_EXT], ["/J", "/M", "N:\\NEW"], 0, [], 0, None),
    ("only group A", [NET, ("OTHER", "M:\\GONE\\OTHER", JAM, 1)], NET_FILES + ["d/NEW/"],
     ["/J", "/GA", "/M", "N:\\NEW"], 0, [], 0, None),
    ("without /M into a missing directory", [NET], NET_FILES, ["/J", "N:\\NONE"],
     3, ["note: no base files at the new path: without /M they stay at the old one"], 0, None),
    ("lastread missing, with /E", [NET, CHAT], NET_FILES[:3] + CHAT_FILES + ["d/NEW/"],
     ["/J", "/S", "/M", "/E", "N:\\NEW"],
     0, ["note: M:\\MSG\\NETMAIL.JLR not found: the run goes on without it"], 0, None),
    ("nothing selected", [NET], NET_FILES, ["/S", "/M", "N:\\NEW"],
     0, ["No area is selected."], 0, None),
    # {N:NONE} is the directory to create: its local path on Linux, its
    # stored form on Windows.
    ("new directory missing", [NET, CHAT], NET_FILES + CHAT_FILES + ["d/"],
     ["/J", "/S", "/M", "N:\\NONE"],
     1, ["*** new directory N:\\NONE\\ not found: create {N:NONE}\n",
         "\nCHAT                     M:\\SQ\\chat -> N:\\NONE\\chat"
         "  (the run stops before this area)\n"],
     4, "Error: Path not found. Cannot move M:\\MSG\\NETMAIL.JHR"),
    ("drive not mapped", [NET], NET_FILES, ["/J", "/M", "Q:\\NEW"],
     1, ["*** new directory Q:\\NEW\\: drive Q: not mapped"],
     4, "Error: Path not found. Cannot move M:\\MSG\\NETMAIL.JHR"),
    ("destination taken", [NET], NET_FILES + ["d/NEW/netmail.jdt"], ["/J", "/M", "N:\\NEW"],
     1, ["*** destination file already there: N:\\NEW\\NETMAIL.JDT, taken by N:\\NEW\\netmail.jdt"],
     4, "Error: File exists. Cannot move M:\\MSG\\NETMAIL.JDT"),
    ("destination taken, with /E", [NET, CHAT], NET_FILES + CHAT_FILES + ["d/NEW/NETMAIL.JDT"],
     ["/J", "/S", "/E", "/M", "N:\\NEW"],
     1, ["*** destination file already there: N:\\NEW\\NETMAIL.JDT"],
     0, "Error: File exists. Cannot move M:\\MSG\\NETMAIL.JDT"),
    ("a base file that is a directory", [NET], [n + "/" if n.endswith(".JDX") else n
                                                for n in NET_FILES] + ["d/NEW/"],
     ["/J", "/M", "N:\\NEW"], 1, ["*** not a plain file: M:\\MSG\\NETMAIL.JDX"],
     4, "Error: Access denied. Cannot move M:\\MSG\\NETMAIL.JDX"),
    ("no base files", [("NOBASE", "M:\\MSG\\NOBASE", JAM, 0)], ["c/MSG/", "d/NEW/"],
     ["/J", "/M", "N:\\NEW"], 1, ["*** no base files found at M:\\MSG\\NOBASE"],
     4, "Error: File not found. Cannot move M:\\MSG\\NOBASE.JHR"),
    ("old directory missing", [("GONE", "M:\\GONE\\NET", SQUISH, 0)], ["c/", "d/NEW/"],
     ["/S", "/M", "/E", "N:\\NEW"], 1, ["*** old directory M:\\GONE\\ not found"],
     0, "Error: Path not found. Cannot move M:\\GONE\\NET.SQI"),
    ("lastread missing", [NET], NET_FILES[:3] + ["d/NEW/"], ["/J", "/M", "N:\\NEW"],
     1, ["*** M:\\MSG\\NETMAIL.JLR not found: a run without /E stops here"],
     4, "Error: File not found. Cannot move M:\\MSG\\NETMAIL.JLR"),
    ("path too long", [NET], NET_FILES + ["d/"], ["/J", "/M", "N:\\" + "L" * 45],
     1, ["*** new base path is too long: 56 characters, maximum is 55"],
     13, "*** Error! New base path is too long:"),
    ("two bases of one name", [("FIRST", "M:\\ONE\\NET", JAM, 0), ("SECOND", "M:\\TWO\\NET", JAM, 0)],
     ["c/ONE/NET" + e for e in JAM_EXT] + ["c/TWO/NET" + e for e in JAM_EXT] + ["d/NEW/"],
     ["/J", "/M", "N:\\NEW"], 1, ["*** same new base as FIRST: the files clash"],
     4, "Error: File exists. Cannot move M:\\TWO\\NET.JHR"),
    ("two bases of one name, of two formats", [("FIRST", "M:\\ONE\\NET", JAM, 0),
                                                ("SECOND", "M:\\TWO\\NET", SQUISH, 0)],
     ["c/ONE/NET" + e for e in JAM_EXT] + ["c/TWO/NET" + e for e in SQUISH_EXT] + ["d/NEW/"],
     ["/J", "/S", "/M", "N:\\NEW"], 0, ["note: same new base as FIRST", "2 areas would change"],
     0, None),
    ("one base listed twice, in another case, with /E",
     [NET, ("AGAIN", "m:\\msg\\netmail", JAM, 0)], NET_FILES + ["d/NEW/"],
     ["/J", "/M", "/E", "N:\\NEW"], 0, ["note: base listed twice: its files move with NETMAIL"],
     0, None),
    ("one base listed twice, its first area put back",
     [NET, ("AGAIN", "m:\\msg\\netmail", JAM, 0)], NET_FILES + ["d/NEW/netmail.jlr"],
     ["/J", "/M", "/E", "N:\\NEW"],
     1, ["*** base listed twice: its files stay with NETMAIL, which the run puts back",
         "0 areas would change"],
     0, "Error: File not found. Cannot move m:\\msg\\netmail.JHR"),
    ("one base listed twice, its first area's new name taken by another's",
     [("ZERO", "M:\\ZERO\\NET", JAM, 0), ("FIRST", "M:\\ONE\\NET", JAM, 0),
      ("AGAIN", "m:\\one\\net", JAM, 0)],
     ["c/ZERO/NET" + e for e in JAM_EXT] + ["c/ONE/NET" + e for e in JAM_EXT] + ["d/NEW/"],
     ["/J", "/M", "/E", "N:\\NEW"],
     1, ["FIRST                    M:\\ONE\\NET -> N:\\NEW\\NET"
         "  *** same new base as ZERO: the files clash\n",
         "AGAIN                    m:\\one\\net -> N:\\NEW\\net  *** base listed twice: its files"
         " stay with an earlier area, which the run puts back  note: same new base as ZERO\n",
         "1 area would change, 2 problems"],
     0, "Error: File exists. Cannot move M:\\ONE\\NET.JHR"),
    ("taken by a move into a lower-case name", [("FIRST", "M:\\ONE\\NET", JAM, 0),
                                                ("SECOND", "M:\\TWO\\NET", JAM, 0)],
     ["c/ONE/net" + e.lower() for e in JAM_EXT] + ["c/TWO/NET" + e for e in JAM_EXT] + ["d/NEW/"],
     ["/J", "/M", "/E", "N:\\NEW"], 1, ["*** same new base as FIRST: the files clash",
                                        "1 area would change, 1 problem"],
     0, "Error: File exists. Cannot move M:\\TWO\\NET.JHR"),
    ("unknown group", [NET], NET_FILES, ["/J", "/G0", "N:\\NEW"],
     1, ["Unknown group - 0"], 0, "Unknown group - 0"),
    ("no new path", [NET], NET_FILES, ["/J", "/M"],
     1, ["*** Error: No new path specified."], 0, "*** Error: No new path specified."),
]


class Preview(Scratch):
    def setUp(self):
        super().setUp()
        cmd = os.environ.get("PATHHOP_LIST_CMD")
        if not cmd:
            raise unittest.SkipTest("PATHHOP_LIST_CMD names no program to run")
        self.list_cmd = shlex.split(cmd)

    def env(self, wine_drive_m=False):
        """M: and N: mapped to the scratch drives c/ and d/, Q: not mapped.
        The Windows build finds drives through the Wine prefix's dosdevices
        links; the Linux build through PATHHOP_DRIVE_X, or with wine_drive_m
        through a dosdevices link of a prefix of its own."""
        env = dict(os.environ)
        env.pop("PATHHOP_DRIVE_Q", None)
        maps = {"m": self.path("c"), "n": self.path("d")}
        prefix = os.environ.get("WINEPREFIX") if WINDOWS else self.path("prefix")
        if not WINDOWS:
            env["WINEPREFIX"] = prefix
            env["PATHHOP_DRIVE_N"] = maps["n"]
            if wine_drive_m:
                env.pop("PATHHOP_DRIVE_M", None)
            else:
                env["PATHHOP_DRIVE_M"] = maps.pop("m")
            del maps["n"]
        os.makedirs(os.path.join(prefix, "dosdevices"), exist_ok=True)
        for letter in ("m", "n", "q"):
            link = os.path.join(prefix, "dosdevices", letter + ":")
            if os.path.lexists(link):
                os.unlink(link)
            if letter in maps:
                os.symlink(maps[letter], link)
        return env

    def local_directory(self, name):
        """How the preview names a directory of drive N: to create."""
        return "N:\\%s\\" % name if WINDOWS else os.path.join(self.path("d"), name)

    def make(self, recs, files):
        self.write("keelpost.cfg", config([area(n, p, t, group=g) for n, p, t, g in recs]))
        for name in files:
            where = self.path(name)
            os.makedirs(where if name.endswith("/") else os.path.dirname(where), exist_ok=True)
            if not name.endswith("/"):
                with open(where, "wb") as f:
                    f.write(name.encode() * 20)

    def snapshot(self):
        """Every directory and file of the scratch directory, with content."""
        found = {}
        for root, dirs, names in os.walk(self.dir):
            dirs[:] = [d for d in dirs if d != "prefix"]
            found[os.path.relpath(root, self.dir) + "/"] = None
            for n in names:
                with open(os.path.join(root, n), "rb") as f:
                    found[os.path.relpath(os.path.join(root, n), self.dir)] = f.read()
        return found

    def preview(self, args, env):
        before = self.snapshot()
        proc = subprocess.run(self.list_cmd + args, cwd=self.dir, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(self.snapshot(), before, "the preview changed files")
        return proc.returncode, proc.stdout.decode("latin-1").replace("\r\n", "\n")

    def test_the_run_agrees_with_the_preview(self):
        for label, recs, files, args, code, named, run_code, meets in CASES:
            with self.subTest(label):
                self.fresh()
                self.make(recs, files)
                env = self.env()
                rc, out = self.preview(args, env)
                self.assertEqual(rc, code, out)
                for text in named:
                    self.assertIn(text.replace("{N:NONE}", self.local_directory("NONE")), out)
                r = self.run_program(args, env=env)
                run_out = r.out.decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(r.rc, run_code, run_out)
                if meets:
                    self.assertIn(meets, run_out)
                if "would change" in out:
                    self.assertIsNone(disagreement(rc, out, r.rc, run_out), out + run_out)

    def test_new_names_that_differ_in_the_case_of_an_8_bit_letter(self):
        """0xC4 and 0xE4, A with diaeresis in both cases in code page 1252:
        Windows takes the two new bases for one, so the second area finds
        the first one's files there; the Linux build, which folds ASCII
        letters only (as its lookup does), moves both. The bases are on
        disk in Wine's spelling of the bytes."""
        recs = [("FIRST", "M:\\ONE\\N\xc4", JAM, 0), ("SECOND", "M:\\TWO\\N\xe4", JAM, 0)]
        self.make(recs, ["c/ONE/N\u00c4" + e for e in JAM_EXT] +
                  ["c/TWO/N\u00e4" + e for e in JAM_EXT] + ["d/NEW/"])
        env = dict(self.env(), LC_ALL="C.UTF-8")
        env.pop("PATHHOP_CODEPAGE", None)
        args = ["/J", "/M", "N:\\NEW"]
        rc, out = self.preview(args, env)
        r = self.run_program(args, env=env)
        run_out = r.out.decode("latin-1").replace("\r\n", "\n")
        if WINDOWS:
            self.assertEqual(rc, 1, out)
            self.assertIn("SECOND                   M:\\TWO\\N\xe4 -> N:\\NEW\\N\xe4"
                          "  *** same new base as FIRST: the files clash", out)
            self.assertEqual(r.rc, 4, run_out)
            self.assertIn("Error: File exists. Cannot move M:\\TWO\\N\xe4.JHR", run_out)
        else:
            self.assertEqual(rc, 0, out)
            self.assertNotIn("same new base", out)
            self.assertEqual(r.rc, 0, run_out)
            self.assertEqual(sorted(os.listdir(self.path("d/NEW"))),
                             sorted(n + e for n in ("N\u00c4", "N\u00e4") for e in JAM_EXT))
        self.assertIsNone(disagreement(rc, out, r.rc, run_out), out + run_out)

    def test_same_new_base_without_m(self):
        # Without /M nothing moves: one new base for two areas is a note.
        self.make([("FIRST", "M:\\ONE\\NET", JAM, 0), ("SECOND", "M:\\TWO\\NET", JAM, 0)],
                  ["c/ONE/NET.JHR"] + ["d/NEW/"])
        rc, out = self.preview(["/J", "N:\\NEW"], self.env())
        self.assertEqual(rc, 3, out)
        self.assertIn("SECOND                   M:\\TWO\\NET -> N:\\NEW\\NET"
                      "  note: no base files at the new path; same new base as FIRST", out)
        # The line that counts shows a forgotten /M.
        self.assertIn("2 areas would change, no problems, 3 notes:"
                      " no base files at the new path; was /M meant?", out.splitlines()[-1])
        # The run gives both areas that one base.
        r = self.run_program(["/J", "N:\\NEW"], env=self.env())
        self.assertEqual([a[3] for a in read_areas(r.cfg)], [b"N:\\NEW\\NET"] * 2)

    def test_bases_left_behind_without_m(self):
        """/N typed for /M: the run ignores it and rewrites every path to a
        place without the bases. The preview's exit says so (3), and is 0
        where the bases are at the new place already (moved by hand)."""
        at_new = ["d/NEW/NETMAIL" + e for e in JAM_EXT] + ["d/NEW/" + os.path.basename(f)
                                                           for f in CHAT_FILES]
        args = ["/J", "/S", "/N", "N:\\NEW"]
        for label, files, code, last in [
                ("bases at the old place", NET_FILES + CHAT_FILES + ["d/NEW/"], 3,
                 "2 areas would change, no problems, 2 notes: no base files at the new path;"
                 " was /M meant?"),
                ("one base at the new place", NET_FILES + at_new[4:], 3,
                 "2 areas would change, no problems, 1 note: no base files at the new path;"
                 " was /M meant?"),
                ("bases at the new place", at_new, 0, "2 areas would change, no problems.")]:
            with self.subTest(label):
                self.fresh()
                self.make([NET, CHAT], files)
                rc, out = self.preview(args, self.env())
                self.assertEqual((rc, out.splitlines()[-1]), (code, last), out)
                r = self.run_program(args, env=self.env())
                self.assertEqual(r.rc, 0, r.out)
                self.assertEqual([a[3] for a in read_areas(r.cfg)],
                                 [b"N:\\NEW\\NETMAIL", b"N:\\NEW\\chat"])

    def test_what_the_preview_shows(self):
        self.make([NET, CHAT, ("PASS", "M:\\PT\\PASS", 0, 0)], NET_FILES[:3] + CHAT_FILES + ["d/NEW/"])
        rc, out = self.preview(["/J", "/S", "/E", "-m", "N:\\NEW"], self.env(wine_drive_m=True))
        self.assertEqual(rc, 0, out)

        def local(name, drive):
            """Where a file shows on Linux: its local path and how its
            drive is mapped; nothing on Windows."""
            if WINDOWS:
                return ""
            if drive == "M:":
                return "  %s/dosdevices/m:/%s (M: from the Wine prefix)" % (self.path("prefix"), name)
            return "  %s/%s (N: from PATHHOP_DRIVE_N)" % (self.path("d"), name)

        self.assertEqual(out, "\n".join([
            "Preview of pathhop /J /S /E -m N:\\NEW (this changes nothing):",
            "New path N:\\NEW\\" + (" is" + local("NEW", "N:")[1:] if not WINDOWS else ""),
            # PATHHOP_DRIVE_N is set, and M: comes from the Wine prefix.
            *(["note: drive M: is mapped through the Wine prefix to %s/dosdevices/m:, not by "
               "PATHHOP_DRIVE_M" % self.path("prefix")] if not WINDOWS else []),
            "NETMAIL                  M:\\MSG\\NETMAIL -> N:\\NEW\\NETMAIL"
            "  note: M:\\MSG\\NETMAIL.JLR not found: the run goes on without it",
            *["    M:\\MSG\\NETMAIL%s%s" % (e, local("MSG/NETMAIL" + e, "M:")) for e in JAM_EXT[:3]],
            "CHAT                     M:\\SQ\\chat -> N:\\NEW\\chat",
            *["    M:\\SQ\\chat%s%s" % (e.lower(), local("SQ/chat" + e.lower(), "M:"))
              for e in SQUISH_EXT],
            "2 areas would change, no problems, %d note%s." % ((1, "") if WINDOWS else (2, "s")),
            ""]))

    def test_ends_without_a_run(self):
        self.make([NET], NET_FILES)
        rc, out = self.preview(["/?"], self.env())
        self.assertEqual((rc, out.splitlines()[0]), (0, "usage: pathhop-list [file]"))
        self.write("areahop.jnl", b"")
        rc, out = self.preview(["/J", "N:\\NEW"], self.env())
        self.assertEqual(rc, 1)
        # An empty journal is a damaged one: the run keeps it, as the
        # preview says.
        self.assertIn("*** areahop.jnl found: a run now (%s) keeps it and changes nothing: it "
                      "is damaged.\n" % ("pathhop C:\\" if WINDOWS else "pathhop 'C:\\'"), out)
        self.assertIn("1 area would change, 1 problem, 1 note: no base files at the new path;"
                      " was /M meant?", out)
        os.unlink(self.path("keelpost.cfg"))
        rc, out = self.preview(["/J", "N:\\NEW"], self.env())
        self.assertEqual(rc, 2)
        self.assertRegex(out, r"^\*\*\* Error opening keelpost.cfg in .*: File not found.\n$")

    def test_while_another_run_works(self):
        """A run waiting at its pause holds keelpost.cfg: the preview says a
        run now is refused, and holds nothing that refuses the run."""
        self.make([NET], NET_FILES + ["d/NEW/"])
        env = self.env()
        held = subprocess.Popen(program() + ["/J", "N:\\NEW"], cwd=self.dir, env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(held.stdout.close)
        self.addCleanup(held.wait)
        self.addCleanup(held.kill)
        seen = b""
        while b"Press Enter" not in seen:
            chunk = held.stdout.read1(4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        rc, out = self.preview(["/J", "N:\\NEW"], env)
        self.assertEqual((rc, out), (2, "*** Another run of pathhop is working on keelpost.cfg:"
                                        " a run now is refused.\n"))
        held.stdin.write(b"\n")
        held.stdin.close()
        self.assertEqual(held.wait(timeout=60), 0)
        self.assertEqual(self.preview(["/J", "N:\\NEW"], env)[0], 0)

    def holder(self, path, take):
        """Another program with path open, after the statement take (a
        lock, say); it lets go when its standard input closes."""
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys\n"
             "f = open(sys.argv[1], 'r+b')\n" + take +
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", path],
            cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    @linux_build_only
    def test_base_in_use_by_another_program(self):
        """A peer holds the base's lock (byte 0 of the .JHR, for writing),
        or has a file of it open without a lock: the preview names the base
        as in use and ends with 1, takes no lock itself, and the run then
        meets the same refusal."""
        holders = [
            ("lock held", LOCK_BYTE_0, NET_FILES[0]),
            ("open elsewhere", "", NET_FILES[2]),
        ]
        for label, take, held in holders:
            with self.subTest(label):
                self.fresh()
                self.make([NET], NET_FILES + ["d/NEW/"])
                holder = self.holder(held, take)
                rc, out = self.preview(["/J", "/M", "N:\\NEW"], self.env())
                self.assertEqual(rc, 1, out)
                self.assertIn("in use by another program: M:\\MSG\\NETMAIL", out)
                self.assertIn("\n0 areas would change, 1 problem.", out)
                run = subprocess.run(program() + ["/J", "/M", "N:\\NEW"], cwd=self.dir,
                                     env=self.env(), input=b"\n", capture_output=True,
                                     timeout=120)
                self.assertEqual(run.returncode, 4, run.stdout)
                self.assertIn(b"Error unknown, code: 32. Cannot move M:\\MSG\\NETMAIL",
                              run.stdout)
                holder.stdin.close()
                self.assertEqual(holder.wait(timeout=60), 0)

    @linux_build_only
    def test_problems_say_where_they_looked(self):
        """An unmapped drive names its variable and the Wine prefix's link
        that were tried, a missing old directory its local path, a base in
        use the file open and the program with its PID, as fuser shows
        them, and a path too long the room left for the new directory by
        the longest selected name (LONGERNAME, 10 characters: 45; the
        Squish area that /J leaves out has a longer one)."""
        longer = ("LONGER", "M:\\MSG\\LONGERNAME", JAM, 0)
        unselected = ("SQUISH", "M:\\SQ\\THELONGESTNAMEOFALL", SQUISH, 0)
        cases = [
            ("drive not mapped", [NET], NET_FILES, ["/J", "/M", "Q:\\NEW"], lambda pid: [
                "*** new directory Q:\\NEW\\: drive Q: not mapped (PATHHOP_DRIVE_Q is not set and "
                "there is no %s/dosdevices/q:)" % self.path("prefix"),
                "New path Q:\\NEW\\: drive Q: not mapped (PATHHOP_DRIVE_Q is not set and there is "
                "no %s/dosdevices/q:)" % self.path("prefix")]),
            ("old directory missing", [("GONE", "M:\\GONE\\NET", SQUISH, 0)], ["c/", "d/NEW/"],
             ["/S", "/M", "/E", "N:\\NEW"], lambda pid: [
                 "*** old directory M:\\GONE\\ not found: looked for %s/GONE" % self.path("c")]),
            ("in use", [NET], NET_FILES + ["d/NEW/"], ["/J", "/M", "N:\\NEW"], lambda pid: [
                "*** in use by another program: M:\\MSG\\NETMAIL.JDT (%s), open in PID %d (%s)" % (
                    self.path(NET_FILES[2]), pid, comm(pid))]),
            ("path too long", [NET, longer, unselected], NET_FILES + ["d/"],
             ["/J", "/M", "N:\\" + "L" * 45],
             lambda pid: ["*** new base path is too long: 56 characters, maximum is 55 (for every "
                          "selected area to fit, the new directory may have at most 45 characters, "
                          "its final backslash included)"]),
        ]
        for label, recs, files, args, texts in cases:
            with self.subTest(label):
                self.fresh()
                self.make(recs, files)
                pid = self.hold_open(self.path(NET_FILES[2])) if label == "in use" else None
                rc, out = self.preview(args, self.env())
                self.assertEqual(rc, 1, out)
                for text in texts(pid):
                    self.assertIn(text, out)

    def hold_open(self, path):
        """Another program that keeps path open for reading: its PID."""
        holder = subprocess.Popen([sys.executable, "-c", "import sys\n"
                                   "f = open(sys.argv[1], 'rb')\n"
                                   "print('open', flush=True)\n"
                                   "sys.stdin.read()\n", path],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"open\n")
        return holder.pid

    @linux_build_only
    def test_base_locked_by_another_program(self):
        """A peer holds the base's lock (byte 0 of the .JHR, for writing):
        the preview names the base as in use and ends with 1, takes no lock
        itself, and the run then meets the same refusal."""
        self.make([NET], NET_FILES + ["d/NEW/"])
        holder = self.holder(NET_FILES[0], LOCK_BYTE_0)
        rc, out = self.preview(["/J", "/M", "N:\\NEW"], self.env())
        self.assertEqual(rc, 1, out)
        self.assertIn("in use by another program: M:\\MSG\\NETMAIL.JHR (%s), its lock held, open in "
                      "PID %d (%s)" % (self.path(NET_FILES[0]), holder.pid, comm(holder.pid)), out)
        run = subprocess.run(program() + ["/J", "/M", "N:\\NEW"], cwd=self.dir, env=self.env(),
                             input=b"\n", capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 4, run.stdout)
        self.assertIn(b"Error unknown, code: 32. Cannot move M:\\MSG\\NETMAIL", run.stdout)
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=60), 0)

    @linux_build_only
    def test_live_journal(self):
        """A live run's journal, held under its lock, also when keelpost.cfg
        is not held (saved anew since), and a live run's temporary journal,
        whose run is still writing it: the preview ends with 2, and so
        does the run, which leaves the journal as it is."""
        for name in ("areahop.jnl", "areahop.jnl.tmp"):
            with self.subTest(name=name):
                self.fresh()
                self.make([NET], NET_FILES + ["d/NEW/"])
                self.write(name, b"journal")
                # Held by another process: this one reads every file to compare.
                holder = self.holder(
                    name, "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 1 << 62)\n")
                rc, out = self.preview(["/J", "N:\\NEW"], self.env())
                self.assertEqual((rc, out), (2, "*** Another run of pathhop is working on "
                                                "keelpost.cfg: a run now is refused.\n"))
                r = self.run_program(["/J", "N:\\NEW"], env=self.env())
                self.assertEqual(r.rc, 2, r.out)
                self.assertEqual(self.read(name), b"journal")
                holder.stdin.close()
                self.assertEqual(holder.wait(timeout=60), 0)

    @linux_build_only
    def test_files_it_only_reads(self):
        """A FIFO under keelpost.cfg or areahop.jnl holds neither the
        listing nor the preview up; a lock probe that fails for another
        reason than a held lock says so, and not that a run works."""
        def listing(args, env=None):
            return subprocess.run(self.list_cmd + args, cwd=self.dir, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=30, env=env)
        self.make([NET], NET_FILES + ["d/NEW/"])
        os.mkfifo(self.path("areahop.jnl"))
        r = listing(["/J", "/M", "N:\\NEW"], self.env())
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn(b"keeps it and changes nothing: it is not a plain file.\n", r.stdout)
        os.unlink(self.path("areahop.jnl"))
        self.write("areahop.jnl", b"journal")
        env = dict(self.env(), LD_PRELOAD=os.environ.get("PATHHOP_FAULT_LIBRARY", ""),
                   FAULT_CALL="fcntl,fcntl64", FAULT_PATH="areahop.jnl", FAULT_AT="1",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        if not env["LD_PRELOAD"]:
            peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
        r = listing(["/J", "/M", "N:\\NEW"], env)
        self.assertEqual((r.returncode, r.stdout.decode().splitlines()),
                         (2, ["*** Cannot test whether another run holds areahop.jnl:"
                              " Error unknown, code: 5."]))
        os.unlink(self.path("keelpost.cfg"))
        os.mkfifo(self.path("keelpost.cfg"))
        for args in ([], ["/J", "/M", "N:\\NEW"]):
            with self.subTest(args=args):
                r = listing(args, self.env())
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(b"*** Error opening keelpost.cfg in ", r.stdout)
                self.assertTrue(r.stdout.endswith(b": Access denied.\n"), r.stdout)

    def mount_tmpfs(self, where, options):
        """A tmpfs of its own at where, unmounted at the end of the test."""
        os.makedirs(where, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where],
                                 capture_output=True)
        if mounted.returncode != 0:
            peers.lacking("a tmpfs mount (as root): %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", where])

    @linux_build_only
    def test_what_the_run_refuses(self):
        """What the run refuses before or during its moves, foreseen: each
        a problem with exit 1, and the run's verdict the one the preview
        gives. A directory without write permission stops root only on a
        read-only file system. Last, what the run does not refuse, which
        the preview does not name either (named None): renames on a nearly
        full disk, a read-only new directory without /M."""
        def read_only(name):
            return lambda: os.chmod(self.path(name), 0o444)

        def log_read_only():
            self.write("areahop.log", b"", mode=0o444)

        def read_only_disk():
            self.mount_tmpfs(self.path("d/NEW"), "ro,size=1m")

        def small_disk():
            self.mount_tmpfs(self.path("d"), "size=64k")
            os.mkdir(self.path("d/NEW"))
            for name in NET_FILES:
                with open(self.path(name), "wb") as f:
                    f.write(b"x" * 40000)

        def nearly_full_disk():
            # The old and the new directory on one small tmpfs (the drives
            # links into it), with less room left than the files take.
            disk = self.path("disk")
            self.mount_tmpfs(disk, "size=256k")
            for drive in ("c", "d"):
                shutil.move(self.path(drive), os.path.join(disk, drive))
                os.symlink(os.path.join(disk, drive), self.path(drive))
            for name in NET_FILES:
                with open(self.path(name), "wb") as f:
                    f.write(b"x" * 50000)
            self.assertLess(shutil.disk_usage(disk).free, 4 * 50000)

        def log_linked_to(name):
            return lambda: os.symlink(self.path(name), self.path("areahop.log"))

        def proc_unreadable():
            # The look for programs using the bases cannot begin: the fault
            # library fails the open of /proc, in the preview and the run.
            library = os.environ.get("PATHHOP_FAULT_LIBRARY")
            if not library or not os.path.exists(library):
                peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
            # No lease tells either, as on a file system without leases.
            return dict(LD_PRELOAD=library, FAULT_CALL="open,open64", FAULT_PATH="/proc",
                        FAULT_AT="1", FAULT_ERRNO="EACCES", FAULT_LEASES="none",
                        ASAN_OPTIONS="verify_asan_link_order=0")

        cases = [
            ("areahop.log a link to keelpost.cfg", log_linked_to("keelpost.cfg"),
             ["/J", "/M", "N:\\NEW"], "*** areahop.log is the same file as keelpost.cfg: the run "
             "changes nothing and ends with exit code 2.", 2),
            ("areahop.log a link to a base file", log_linked_to(NET_FILES[0]),
             ["/J", "/M", "N:\\NEW"], "*** areahop.log is the same file as the base file ", 2),
            ("keelpost.cfg read-only", read_only("keelpost.cfg"), ["/J", "/M", "N:\\NEW"],
             "*** keelpost.cfg cannot be written: Access denied.", 2),
            ("areahop.log read-only", log_read_only, ["/J", "/M", "N:\\NEW"],
             "*** areahop.log cannot be written: Access denied.", 5),
            ("new directory on a read-only file system", read_only_disk,
             ["/J", "/M", "N:\\NEW"], "  *** cannot be written: Access denied.", 4),
            ("less free space than the copies take", small_disk, ["/J", "/M", "N:\\NEW"],
             "*** not enough free space in N:\\NEW\\ for the copies: 163840 bytes needed, ", 4),
        ]
        cases.append(("/proc cannot be read", proc_unreadable, ["/J", "/M", "N:\\NEW"],
                      "  *** cannot look for programs using the bases: /proc could not be"
                      " read (code 5)", 4))
        if os.geteuid() != 0:
            cases.append(("new directory not writable", read_only("d/NEW"),
                          ["/J", "/M", "N:\\NEW"], "  *** cannot be written: Access denied.", 4))
        cases += [("renames on a nearly full disk", nearly_full_disk, ["/J", "/M", "N:\\NEW"],
                   None, 0),
                  ("without /M, new directory on a read-only file system", read_only_disk,
                   ["/J", "N:\\NEW"], None, 0)]
        for label, setup, args, named, run_code in cases:
            with self.subTest(label):
                self.fresh()
                self.make([NET], NET_FILES + ["d/NEW/"])
                env = dict(self.env(), **(setup() or {}))
                rc, out = self.preview(args, env)
                if named is None:
                    # Without /M the bases stay where no base is at the new
                    # path, which the preview's exit 3 says, and no more.
                    self.assertEqual(rc, 0 if "/M" in args else 3, out)
                    self.assertNotIn("***", out)
                    self.assertIn("\n1 area would change, no problems", out)
                else:
                    self.assertEqual(rc, 1, out)
                    self.assertIn(named, out)
                    self.assertIn("\n0 areas would change, 1 problem.", out)
                r = self.run_program(args, env=env)
                run_out = r.out.decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(r.rc, run_code, run_out + r.err.decode())
                self.assertIsNone(disagreement(rc, out, r.rc, run_out), out + run_out)

    @linux_build_only
    def test_copies_that_do_not_fit_are_refused_before_the_first(self):
        """A new directory on a file system smaller than the copies: the
        first area would fit, the second not. The run makes the preview's
        measure before its first copy and refuses as a whole, with or
        without /E: nothing copied, no journal, keelpost.cfg as it was."""
        echo = ("ECHO", "M:\\MSG\\ECHO", JAM, 0)
        files = NET_FILES + ["c/MSG/ECHO" + e for e in JAM_EXT]
        for args in (["/J", "/M", "N:\\NEW"], ["/J", "/M", "/E", "N:\\NEW"]):
            with self.subTest(args=args):
                self.fresh()
                self.mount_tmpfs(self.path("d"), "size=192k")
                self.make([NET, echo], files + ["d/NEW/"])
                for name in files:
                    self.write(name, name.encode() * 2000)  # 28 or 36 KiB in 4 KiB blocks
                env = self.env()
                rc, out = self.preview(args, env)
                self.assertEqual(rc, 1, out)
                shown = [line for line in out.splitlines()
                         if line.startswith("*** not enough free space in N:\\NEW\\ ")]
                self.assertEqual(len(shown), 1, out)
                self.assertRegex(shown[0], r"for the copies: 262144 bytes needed, \d+ free\.$")
                self.assertIn("\n0 areas would change, 1 problem.", out)
                before = self.snapshot()
                r = self.run_program(args, env=env)
                run_out = r.out.decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(r.rc, 4, run_out)
                line = "*** Error: N" + shown[0][5:]
                self.assertIn("\n%s\n*** Program halted.\n" % line, run_out)
                self.assertNotIn("moved", run_out)
                self.assertIn(line, self.read("areahop.log").decode("latin-1"))
                after = self.snapshot()
                del after["areahop.log"], after[".stdin"]
                self.assertEqual(after, before)
                self.assertIsNone(disagreement(rc, out, r.rc, run_out), out + run_out)

    @linux_build_only
    def test_a_look_that_cannot_begin_is_named_once(self):
        """/proc that cannot be read where no lease tells (a file system
        without leases): the run names it in one line, not each file of
        each area as access denied, and with /E puts each area back and
        ends as a run that changed nothing."""
        library = os.environ.get("PATHHOP_FAULT_LIBRARY")
        if not library or not os.path.exists(library):
            peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
        self.make([NET, ("ECHO", "M:\\MSG\\ECHO", JAM, 0)],
                  NET_FILES + ["c/MSG/ECHO" + e for e in JAM_EXT] + ["d/NEW/"])
        env = dict(self.env(), LD_PRELOAD=library, FAULT_CALL="open,open64", FAULT_PATH="/proc",
                   FAULT_AT="1", FAULT_ERRNO="EACCES", FAULT_LEASES="none",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        r = self.run_program(["/J", "/M", "/E", "N:\\NEW"], env=env)
        out = r.out.decode("latin-1").replace("\r\n", "\n")
        self.assertEqual(r.rc, 0, out)
        line = ("*** Cannot look for programs using the bases: /proc could not be read"
                " (code 5).\n")
        self.assertEqual(out.count(line), 1, out)
        self.assertNotIn("Cannot move", out)
        self.assertEqual(out.count(" path restored."), 2, out)
        for name in NET_FILES:
            self.assertTrue(os.path.exists(self.path(name)), name)

    @linux_build_only
    def test_after_an_interruption(self):
        """A run killed between its areas: the listing and the preview name
        the journal and the command that recovers it; pathhop-list
        areahop.jnl shows each file's places, where it is and what that
        command does with it, by recovery's own findings; with the new
        directory's disk not mounted the preview proposes nothing there."""
        recs = [("A", "M:\\MSG\\A", JAM, 0), ("B", "M:\\MSG\\B", JAM, 0)]
        self.make(recs, ["c/MSG/%s%s" % (n, e) for n in "AB" for e in JAM_EXT] + ["d/NEW/"])
        library = os.environ.get("PATHHOP_FAULT_LIBRARY")
        if not library:
            peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
        env = self.env()
        killed = dict(env, LD_PRELOAD=library, FAULT_CALL="renameat2,renameat,rename",
                      FAULT_PATH="B.JHR", FAULT_AT="1", FAULT_KILL="1",
                      ASAN_OPTIONS="verify_asan_link_order=0")
        r = subprocess.run(program() + ["/J", "/M", "N:\\NEW"], cwd=self.dir, env=killed,
                           input=b"\n", capture_output=True, timeout=120)
        self.assertEqual(r.returncode, -9, r.stdout)
        command = "pathhop 'C:\\'"

        def listing(args):
            p = subprocess.run(self.list_cmd + args, cwd=self.dir, env=env, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)
            return p.returncode, p.stdout.decode("latin-1")

        rc, out = listing([])
        self.assertEqual((rc, out.splitlines()[-1]), (0, (
            "*** areahop.jnl is here: an interrupted run left it. %s recovers it;"
            " pathhop-list areahop.jnl shows what that does." % command)))
        rc, out = listing(["/J", "/M", "N:\\NEW"])
        self.assertEqual(rc, 1)
        self.assertIn(": %s recovers it, pathhop-list areahop.jnl shows how.\n" % command, out)

        old, new = self.path("c/MSG/"), self.path("d/NEW/")

        def view(a_now, a_run, b_now="old", b_run="nothing to do"):
            return ["A                        M:\\MSG\\A -> N:\\NEW\\A"] + [
                "    %sA%s -> %sA%s  now: %s  run: %s" % (old, e, new, e, a_now, a_run)
                for e in JAM_EXT] + ["B                        M:\\MSG\\B -> N:\\NEW\\B"] + [
                "    %sB%s -> %sB%s  now: %s  run: %s" % (old, e, new, e, b_now, b_run)
                for e in JAM_EXT]
        head = ["areahop.jnl of an interrupted run, written by the Linux build (L), not committed",
                "It belongs to keelpost.cfg in %s" % os.path.realpath(self.dir)]
        rc, out = listing(["areahop.jnl"])
        self.assertEqual((rc, out.splitlines()), (0, head + [
            "A run now (%s) undoes it, file by file as shown." % command] +
            view("new", "moves back")))

        # A new base file at an old place since: recovery leaves the area.
        self.write("c/MSG/A.JDX", b"a new base")
        rc, out = listing(["areahop.jnl"])
        self.assertEqual(rc, 1, out)
        self.assertIn("%sA.JDX -> %sA.JDX  now: both  run: old place taken again: the area"
                      " stays, recovery cannot finish\n" % (old, new), out)
        self.assertTrue(out.endswith("Recovery cannot finish: a run keeps areahop.jnl and ends"
                                     " with exit code 4.\n"), out)
        os.unlink(self.path("c/MSG/A.JDX"))

        # The new directory's disk not mounted: an empty mount point.
        os.rename(self.path("d"), self.path("d-away"))
        os.mkdir(self.path("d"))
        rc, out = listing(["/J", "/M", "N:\\NEW"])
        self.assertEqual(rc, 1)
        self.assertIn("New path N:\\NEW\\ not found: a disk not mounted?", out)
        self.assertNotIn("create", out)
        rc, out = listing(["areahop.jnl"])
        self.assertEqual(rc, 1, out)
        self.assertIn("keeps it: a directory of the moves is not the one the run used", out)
        os.rmdir(self.path("d"))
        os.rename(self.path("d-away"), self.path("d"))

        # The command named recovers it, as written.
        r = self.run_program(shlex.split(command)[1:], env=env)
        self.assertEqual(r.rc, 0, r.out)
        self.assertIsNone(self.read("areahop.jnl"))
        self.assertEqual(sorted(os.listdir(self.path("c/MSG"))),
                         sorted(n + e for n in "AB" for e in JAM_EXT))

    @linux_build_only
    def test_random_setups(self):
        """The preview against the run on setups drawn from fixed seeds."""
        other = peers.other_volume(self.dir, "pathhop-e2e-")
        if other is not None:
            self.addCleanup(lambda: os.rmdir(other))
        for seed in range(40):
            wrong = try_setup(seed, self.list_cmd, program(), other)
            self.assertIsNone(wrong, wrong)
