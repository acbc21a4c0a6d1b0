"""Bases whose stored paths hold 8-bit bytes, on disk where Wine put them:
the bytes read in the tosser's code page and written in UTF-8. The console
and the log show the stored bytes."""

import os
import pty
import shlex
import shutil
import subprocess
import tempfile
import tty
import unittest

import peers
from harness import PROMPT, WINDOWS, Scratch, linux_build_only, lines, stamped, status
from keelcfg import area, config, with_path

JAM_EXT = (".JHR", ".JDX", ".JDT", ".JLR")


def map_drives(env, c, d):
    """Drives M: and N: on the directories c and d, for the Linux build
    through its variables, under Wine through the prefix's links."""
    env["PATHHOP_DRIVE_M"], env["PATHHOP_DRIVE_N"] = c, d
    prefix = os.environ.get("WINEPREFIX")
    if prefix:
        for letter, target in (("m", c), ("n", d)):
            link = os.path.join(prefix, "dosdevices", letter + ":")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(target, link)
    return env


def tree(top):
    """Every file under top by its path's bytes, with its content."""
    files = {}
    for root, _, names in os.walk(os.fsencode(top)):
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, os.fsencode(top))] = f.read()
    return files


class WineSpelledBases(Scratch):
    """Names as Wine writes them in an English locale (code page 1252): the
    Linux build takes the code page from the locale, pathhop.exe from Wine."""

    def test_found_moved_and_reported_by_the_stored_bytes(self):
        c, d = self.path("c"), self.path("d")
        wine_dir = os.path.join(c, "MSG", "\u017d\u2122")  # 0x8E 0x99
        os.makedirs(wine_dir)
        os.makedirs(os.path.join(d, "NEW"))
        for name, exts in (("N\u201e\u201d", JAM_EXT), ("B\u0161", JAM_EXT[:3])):  # 0x84 0x94, 0x9A
            for e in exts:
                with open(os.path.join(wine_dir, name + e), "wb") as f:
                    f.write((name + e).encode())
        recs = [area("N", b"M:\\msg\\\x8e\x99\\n\x84\x94"), area("B", b"M:\\MSG\\\x8e\x99\\B\x9a")]
        env = map_drives(dict(os.environ, LC_ALL="C.UTF-8"), c, d)
        env.pop("PATHHOP_CODEPAGE", None)
        r = self.run_program(["/J", "/M", "/E", "N:\\NEW"], cfg=config(recs), env=env)
        self.assertEqual(r.rc, 0, r.out)
        report = lines(status("N", " path changed OK."), status("N", " moved OK."),
                       status("B", " path changed OK."),
                       b"Error: File not found. Cannot move M:\\MSG\\\x8e\x99\\B\x9a.JLR",
                       "\n2 areas changed.", "Writing keelpost.cfg...", "*** OK.")
        self.assertTrue(r.out.endswith(report), r.out)
        self.assertTrue(r.log.endswith(report))
        self.assertEqual(r.cfg, config([with_path(recs[0], b"N:\\NEW\\n\x84\x94"),
                                        with_path(recs[1], b"N:\\NEW\\B\x9a")]))
        # The new names in Wine's spelling; the name on disk had an upper-case
        # letter, so the stored case is kept.
        moved = {os.path.join(b"NEW", (n + e).encode()): (o + e).encode()
                 for n, o, exts in (("n\u201e\u201d", "N\u201e\u201d", JAM_EXT),
                                    ("B\u0161", "B\u0161", JAM_EXT[:3])) for e in exts}
        self.assertEqual(tree(d), moved)
        self.assertEqual(tree(c), {})

    @linux_build_only
    def test_a_missing_new_directory_to_create_in_wines_spelling(self):
        """The preview's hint for a missing 8-bit new directory names it as
        Wine would make it (code page 1252: 0x8E 0x99 is Ž™, 0xC4 Ä), after
        the part that is there as spelled on disk; made so, the preview
        finds it and the run moves the base into it."""
        list_cmd = os.environ.get("PATHHOP_LIST_CMD")
        if not list_cmd:
            peers.lacking("pathhop-list: PATHHOP_LIST_CMD names no program to run")
        for new, there, to_create in ((b"N:\\\x8e\x99NEW", "", "\u017d\u2122NEW"),
                                      (b"N:\\\x8e\x99\\NEU\xc4", "\u017d\u2122", "NEU\u00c4")):
            with self.subTest(new=new):
                self.fresh()
                c, d = self.path("c"), self.path("d")
                os.makedirs(os.path.join(d, there))
                os.makedirs(c)
                for e in JAM_EXT:
                    self.write(os.path.join("c", "NET" + e), e.encode())
                self.write("keelpost.cfg", config([area("NET", b"M:\\NET")]))
                env = map_drives(dict(os.environ, LC_ALL="C.UTF-8"), c, d)
                env.pop("PATHHOP_CODEPAGE", None)
                args = [b"/J", b"/M", new]
                preview = subprocess.run(shlex.split(list_cmd) + args, cwd=self.dir, env=env,
                                         capture_output=True, timeout=60)
                local = os.path.join(d, there, to_create).encode()
                self.assertEqual(preview.returncode, 1, preview.stdout)
                self.assertIn(b"\nNew path " + new + b"\\ not found: create " + local + b"\n",
                              preview.stdout)
                self.assertIn(b" not found: create " + local + b"\n", preview.stdout)
                os.mkdir(local)
                preview = subprocess.run(shlex.split(list_cmd) + args, cwd=self.dir, env=env,
                                         capture_output=True, timeout=60)
                self.assertEqual(preview.returncode, 0, preview.stdout)
                r = self.run_program(args, env=env)
                self.assertEqual(r.rc, 0, r.out)
                self.assertEqual(sorted(os.listdir(local)), sorted(
                    ("NET" + e).encode() for e in JAM_EXT))


class ParityUnderWine(Scratch):
    """A program under Wine makes the bases from the stored bytes, in the
    ANSI or the OEM code page of a locale; the Linux build moves them, and
    pathhop.exe under Wine moves an identical copy. Both must leave the
    same names, the same keelpost.cfg and the same report."""

    # Locale, file functions, PATHHOP_CODEPAGE for the Linux build (the
    # locale's OEM code page), code page of the names.
    CASES = (("en_US.UTF-8", "ansi", None, "1252"), ("ru_RU.UTF-8", "ansi", None, "1251"),
             ("en_US.UTF-8", "oem", "437", "437"), ("ru_RU.UTF-8", "oem", "866", "866"))

    @classmethod
    def setUpClass(cls):
        cls.linux = os.environ.get("PATHHOP_LINUX_CMD", "")
        cls.files = os.environ.get("PATHHOP_FILES_CMD", "")
        if not cls.files:
            raise unittest.SkipTest("needs the Windows program that makes the files "
                                    "(PATHHOP_FILES_CMD)")
        if not os.path.exists(cls.linux):
            raise unittest.SkipTest("needs the Linux build %s (cmake --build --preset release)"
                                    % cls.linux)
        # Wine takes the code pages from the locale, and names files in its
        # character set, so the locales must exist: built here for Wine only.
        cls.locales = tempfile.mkdtemp(prefix="pathhop-locales-")
        for name in {c[0] for c in cls.CASES}:
            lang, charset = name.split(".")
            made = subprocess.run(["localedef", "-i", lang, "-f", charset,
                                   os.path.join(cls.locales, name)], capture_output=True)
            if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(cls.locales, name)):
                shutil.rmtree(cls.locales, True)
                raise unittest.SkipTest("localedef cannot build %s: %s" % (name, made.stderr))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locales, True)

    def make_files(self, env, mode, names):
        r = subprocess.run(shlex.split(self.files) + [mode] + [n.hex() for n in names],
                           env=env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)

    def run_with_console(self, cmd, cwd, env):
        """Runs cmd with a terminal for its standard input, so that Wine gives
        it a console in the OEM code page; presses Enter at the prompt. The
        terminal is raw from the start, so that the Enter arrives as CR
        whenever Wine's console reads it."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        try:
            proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=slave,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            os.close(slave)
            out = b""
            while PROMPT not in out:
                chunk = proc.stdout.read1(4096)
                if not chunk:
                    break
                out += chunk
            os.write(master, b"\r")
            rest, _ = proc.communicate(timeout=120)
            return proc.returncode, out + rest
        finally:
            os.close(master)

    def run_build(self, cmd, where, env, args, console):
        os.makedirs(where)
        with open(os.path.join(where, "keelpost.cfg"), "wb") as f:
            f.write(self.cfg)
        if console:
            rc, out = self.run_with_console(cmd + args, where, env)
        else:
            done = subprocess.run(cmd + args, cwd=where, env=env, input=b"\n",
                                  capture_output=True, timeout=120)
            rc, out = done.returncode, done.stdout
        with open(os.path.join(where, "keelpost.cfg"), "rb") as f:
            cfg = f.read()
        with open(os.path.join(where, "areahop.log"), "rb") as f:
            log = f.read()
        return rc, stamped(out), cfg, stamped(log)

    def test_both_builds_leave_the_same_names(self):
        base_dir = b"M:\\MSG\\\x8e\x99\\"
        # 0x81 and 0x98: a letter in most of the code pages, unassigned in
        # 1252 and 1251 respectively, where Wine writes the C1 control.
        one = base_dir + b"N\x81\x84\x98"
        two = base_dir + b"Base\xe4"
        for locale, mode, codepage, names in self.CASES:
            with self.subTest(locale=locale, mode=mode):
                self.fresh()
                made, copy = self.path("made"), self.path("copy")
                env = dict(os.environ, LC_ALL=locale, LOCPATH=self.locales)
                env.pop("PATHHOP_CODEPAGE", None)
                # An 8-bit new directory only for the ANSI file functions:
                # the command line reaches the program in the ANSI code page.
                new_dir = b"N:\\NEU\xc4" if mode == "ansi" else b"N:\\NEW"
                map_drives(env, os.path.join(made, "c"), os.path.join(made, "d"))
                os.makedirs(os.path.join(made, "c"))
                os.makedirs(os.path.join(made, "d"))
                self.make_files(env, mode, [b"M:\\MSG\\", base_dir, new_dir + b"\\"] +
                                [n + e.encode() for n in (one, two) for e in JAM_EXT])
                shutil.copytree(made, copy, symlinks=True)
                # The second base stored in other letter cases than on disk.
                self.cfg = config([area("ONE", one),
                                   area("TWO", b"M:\\msg\\\x8e\x99\\BASE\xe4")])
                args = ["/J", "/M"]

                linux_env = map_drives(dict(env), os.path.join(made, "c"),
                                       os.path.join(made, "d"))
                if codepage:
                    linux_env["PATHHOP_CODEPAGE"] = codepage
                linux = self.run_build([self.linux], self.path("linux"), linux_env,
                                       args + [new_dir], False)
                wine_env = map_drives(dict(env), os.path.join(copy, "c"),
                                      os.path.join(copy, "d"))
                # Wine reads the command line in UTF-8 and hands the program
                # its ANSI bytes: the new directory goes in Wine's spelling.
                wine_arg = new_dir.decode("cp" + names).encode()
                windows = self.run_build(shlex.split(os.environ["PATHHOP_CMD"]),
                                         self.path("windows"), wine_env, args + [wine_arg],
                                         mode == "oem")
                self.assertEqual(linux[0], 0, linux[1])
                self.assertEqual(windows[0], 0, windows[1])
                self.assertEqual(linux[1:], windows[1:])
                self.assertIn(lines(status("TWO", " moved OK.")), linux[1])
                self.assertEqual(tree(os.path.join(made, "c")), {})
                self.assertEqual(tree(made), tree(copy))
                self.assertEqual(len(tree(made)), 8)


# The parity cases run with the Windows build under Wine only.
if not WINDOWS:
    del ParityUnderWine
