"""pathhop-list given pathhop's arguments previews that run: it changes
nothing, and the run then agrees with it. Where the preview says 0 the
run ends without a stop or a put-back; where it says 1 the run meets the
problem the preview named."""

import os
import re
import shlex
import subprocess
import unittest

from harness import WINDOWS, Scratch, lines
from keelcfg import JAM, SQUISH, area, config, read_areas

JAM_EXT = (".JHR", ".JDX", ".JDT", ".JLR")
SQUISH_EXT = (".SQI", ".SQD", ".SQL")
NET = ("NETMAIL", "M:\\MSG\\NETMAIL", JAM, 0)
CHAT = ("CHAT", "M:\\SQ\\chat", SQUISH, 1)
NET_FILES = ["c/MSG/NETMAIL" + e for e in JAM_EXT]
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
     0, ["note: no base files at the new path: without /M they stay at the old one"], 0, None),
    ("lastread missing, with /E", [NET, CHAT], NET_FILES[:3] + CHAT_FILES + ["d/NEW/"],
     ["/J", "/S", "/M", "/E", "N:\\NEW"],
     0, ["note: M:\\MSG\\NETMAIL.JLR not found: the run goes on without it"], 0, None),
    ("nothing selected", [NET], NET_FILES, ["/S", "/M", "N:\\NEW"],
     0, ["No area is selected."], 0, None),
    ("new directory missing", [NET], NET_FILES + ["d/"], ["/J", "/M", "N:\\NONE"],
     1, ["*** new directory N:\\NONE\\ not found"],
     4, "Error: Path not found. Cannot move M:\\MSG\\NETMAIL.JHR"),
    ("drive not mapped", [NET], NET_FILES, ["/J", "/M", "Q:\\NEW"],
     1, ["*** new directory Q:\\NEW\\: drive Q: not mapped"],
     4, "Error: Path not found. Cannot move M:\\MSG\\NETMAIL.JHR"),
    ("destination taken", [NET], NET_FILES + ["d/NEW/netmail.jdt"], ["/J", "/M", "N:\\NEW"],
     1, ["*** destination file already there: N:\\NEW\\NETMAIL.JDT"],
     4, "Error: File exists. Cannot move M:\\MSG\\NETMAIL.JDT"),
    ("destination taken, with /E", [NET, CHAT], NET_FILES + CHAT_FILES + ["d/NEW/NETMAIL.JDT"],
     ["/J", "/S", "/E", "/M", "N:\\NEW"],
     1, ["*** destination file already there: N:\\NEW\\NETMAIL.JDT"],
     0, "Error: File exists. Cannot move M:\\MSG\\NETMAIL.JDT"),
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
     ["/J", "/M", "N:\\NEW"], 1, ["*** same new base as FIRST"],
     4, "Error: File exists. Cannot move M:\\TWO\\NET.JHR"),
    ("one base listed twice, in another case, with /E",
     [NET, ("AGAIN", "m:\\msg\\netmail", JAM, 0)], NET_FILES + ["d/NEW/"],
     ["/J", "/M", "/E", "N:\\NEW"], 1, ["*** same new base as NETMAIL"],
     0, "Error: File not found. Cannot move m:\\msg\\netmail.JHR"),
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
                    self.assertIn(text, out)
                r = self.run_program(args, env=env)
                run_out = r.out.decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(r.rc, run_code, run_out)
                if code == 0:
                    # Only the missing files the preview noted may be reported.
                    for missing in re.findall(r"(\S+) not found: the run goes on without it", out):
                        run_out = run_out.replace("Error: File not found. Cannot move %s\n" % missing, "")
                    for failure in ("Error", "*** Stop on error.", " moved back.",
                                    " path restored.", "*** Program halted."):
                        self.assertNotIn(failure, run_out)
                else:
                    self.assertIn(meets, run_out)
                # The count of changing areas is the run's own.
                counted = re.search(r"^(\d+) areas? would change", out, re.M)
                changed = re.search(r"^(\d+) areas changed\.", run_out, re.M)
                if counted:
                    self.assertEqual(int(counted.group(1)), int(changed.group(1)) if changed else 0)

    def test_same_new_base_without_m(self):
        self.make([("FIRST", "M:\\ONE\\NET", JAM, 0), ("SECOND", "M:\\TWO\\NET", JAM, 0)], [])
        rc, out = self.preview(["/J", "N:\\NEW"], self.env())
        self.assertEqual(rc, 1)
        self.assertIn("SECOND                   M:\\TWO\\NET -> N:\\NEW\\NET  *** same new base as FIRST",
                      out)
        # The run gives both areas that one base.
        r = self.run_program(["/J", "N:\\NEW"], env=self.env())
        self.assertEqual([a[3] for a in read_areas(r.cfg)], [b"N:\\NEW\\NET"] * 2)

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
            "NETMAIL                  M:\\MSG\\NETMAIL -> N:\\NEW\\NETMAIL"
            "  note: M:\\MSG\\NETMAIL.JLR not found: the run goes on without it",
            *["    M:\\MSG\\NETMAIL%s%s" % (e, local("MSG/NETMAIL" + e, "M:")) for e in JAM_EXT[:3]],
            "CHAT                     M:\\SQ\\chat -> N:\\NEW\\chat",
            *["    M:\\SQ\\chat%s%s" % (e.lower(), local("SQ/chat" + e.lower(), "M:"))
              for e in SQUISH_EXT],
            "2 areas would change, no problems.", ""]))

    def test_ends_without_a_run(self):
        self.make([NET], NET_FILES)
        rc, out = self.preview(["/?"], self.env())
        self.assertEqual((rc, out.splitlines()[0]), (0, "usage: pathhop-list [file]"))
        self.write("areahop.jnl", b"")
        rc, out = self.preview(["/J", "N:\\NEW"], self.env())
        self.assertEqual(rc, 1)
        self.assertIn("*** areahop.jnl found: a run first recovers the run that left it", out)
        self.assertIn("1 area would change, 1 problem.", out)
        os.unlink(self.path("keelpost.cfg"))
        rc, out = self.preview(["/J", "N:\\NEW"], self.env())
        self.assertEqual((rc, out), (2, "*** Error opening keelpost.cfg!\n"))
