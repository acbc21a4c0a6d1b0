"""The examples of the README and the manual pages work when pasted into a
POSIX shell: a drive-letter path reaches pathhop with its backslash, the
install lines run as root without sudo, the rehearsal on a copy never
reaches the live setup, and a recipe of "When recovery refuses", run as
written, ends its refusal."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import peers
from harness import WINDOWS, linux_build_only, program
from keelcfg import JAM, SQUISH, area, config
from test_journal import JOURNAL, Guarded

SOURCE_DIR = os.environ.get("PATHHOP_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")



def programs_in(bin_dir):
    """bin_dir made, with pathhop and pathhop-list in it as the commands
    that a sysop types: links to the programs under test."""
    os.makedirs(bin_dir)
    for name, variable in (("pathhop", "PATHHOP_CMD"), ("pathhop-list", "PATHHOP_LIST_CMD")):
        if not os.environ.get(variable):
            peers.lacking("%s: %s names no program to run" % (name, variable))
        os.symlink(os.path.abspath(shlex.split(os.environ[variable])[-1]),
                   os.path.join(bin_dir, name))
    return bin_dir

def readme():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        return f.read()


def readme_commands():
    for block in re.findall(r"```sh\n(.*?)```", readme(), re.S):
        yield from block.splitlines()


def rehearsal_recipe():
    """The commands of "Rehearsing a run on a copy", as the README has them."""
    text = readme()
    section = text[text.index("### Rehearsing a run on a copy"):]
    return re.search(r"```sh\n(.*?)```", section, re.S).group(1)


def manual_commands(page):
    with open(os.path.join(SOURCE_DIR, "man", page)) as f:
        lines = f.read().splitlines()
    literal = False
    for line in lines:
        if line.startswith(".Bd -literal"):
            literal = True
        elif line.startswith(".Ed"):
            literal = False
        elif literal or line.startswith(".Dl "):
            yield line.removeprefix(".Dl ").replace("\\e", "\\").removeprefix("$ ")


class Examples(unittest.TestCase):
    def test_drive_paths_survive_the_shell(self):
        sources = [("README.md", readme_commands())] + [
            (page, manual_commands(page)) for page in ("pathhop.1.in", "pathhop-list.1.in")]
        examples = 0
        for source, commands in sources:
            for command in commands:
                for word in shlex.split(command, comments=True):
                    if re.match(r"[A-Za-z]:", word) and "pathhop" in command:
                        examples += 1
                        self.assertRegex(word, r"^[A-Za-z]:\\", "%s: %s" % (source, command))
        self.assertGreater(examples, 0)


def recovery_recipes():
    """The command blocks of the README's "When recovery refuses"."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    section = text[text.index("## When recovery refuses"):]
    section = section[:section.index("\n## ", 1)]
    return [textwrap.dedent(block) for block in re.findall(r"```sh\n(.*?)```", section, re.S)]


@linux_build_only
class RecoveryRecipe(Guarded):
    """The README's steps for a journal in a copied setup, run as written
    (with the scratch directories for /srv/fido and /tmp/rehearsal): the
    original recovers and the copy is left without a journal."""

    def test_copied_setup_recipe_ends_the_refusal(self):
        recipes = [r for r in recovery_recipes() if "/tmp/rehearsal" in r]
        self.assertEqual(len(recipes), 1, recipes)
        recs = [area("A", "M:\\MSG\\A"), area("B", "M:\\MSG\\B")]
        for name in "AB":
            self.base("M", name)
        self.write("keelpost.cfg", config(recs))
        before = self.tree()
        killed = self.run_program(["/J", "/M", "N:\\NEW"], env=self.faulted(
            call="renameat2,rename,link", path="m/MSG/B.", at=1, kill=1))
        self.assertEqual(killed.rc, -9)
        copy = self.dir + ".copy"
        shutil.copytree(self.dir, copy, symlinks=True)
        self.addCleanup(shutil.rmtree, copy, True)
        refused = subprocess.run(program() + ["N:\\NEW"], cwd=copy, env=self.env(),
                                 input=b"\n", capture_output=True, timeout=120)
        self.assertEqual(refused.returncode, 4, refused.stdout)
        script = recipes[0].replace("/srv/fido", self.dir).replace("/tmp/rehearsal", copy)
        env = dict(self.env(), PATH=os.path.dirname(os.path.abspath(program()[-1])) + ":" +
                   os.environ.get("PATH", ""))
        done = subprocess.run(["bash", "-ec", script], env=env, input=b"\n",
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.tree(), before)
        self.assertIsNone(self.read(JOURNAL))
        self.assertFalse(os.path.exists(os.path.join(copy, JOURNAL)))
        again = subprocess.run(program() + ["/J", "/M", "N:\\NEW"], cwd=copy, env=self.env(),
                               input=b"\n", capture_output=True, timeout=120)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertNotIn(b"*** Found ", again.stdout)


def preview_then_run():
    """The line of "Check first with pathhop-list" that runs pathhop only
    after its preview."""
    text = readme()
    section = text[text.index("## Check first with pathhop-list"):]
    section = section[:section.index("\n### ")]
    return [c for block in re.findall(r"```sh\n(.*?)```", section, re.S)
            for c in block.splitlines() if c.startswith("pathhop-list ") and "&& pathhop " in c]


@linux_build_only
class PreviewThenRun(Guarded):
    """The README's "pathhop-list ... && pathhop ..." with /M as written
    moves the bases; with /N typed for /M (which the run ignores) the
    preview's exit keeps the run from rewriting every path to a place
    without the bases."""

    def test_the_preview_guards_the_run(self):
        lines = preview_then_run()
        self.assertEqual(len(lines), 1, lines)
        bin_dir = programs_in(self.path("bin"))
        env = dict(self.env(), PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.base("M", "NETMAIL")
        for typed, code, moved in (("/N", 3, False), ("/M", 0, True)):
            with self.subTest(typed=typed):
                self.write("keelpost.cfg", config([area("NETMAIL", "M:\\MSG\\NETMAIL", JAM)]))
                before = self.tree(), self.read("keelpost.cfg")
                script = lines[0].replace("D:\\NEWBASE", "N:\\NEW").replace("/M", typed)
                r = subprocess.run(["bash", "-c", script], cwd=self.dir, env=env, input=b"\n",
                                   capture_output=True, timeout=120)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertEqual(b"*** OK." in r.stdout, moved, r.stdout)
                if not moved:
                    self.assertIn(b"was /M meant?", r.stdout)
                    self.assertEqual((self.tree(), self.read("keelpost.cfg")), before)
                    self.assertIsNone(self.read("areahop.log"))


class JournalVersion(unittest.TestCase):
    def test_readme_and_changelog_name_the_journal_version_written(self):
        with open(os.path.join(SOURCE_DIR, "run", "journal", "journal.h")) as f:
            version = re.search(r"kJournalVersion = (\d+);", f.read()).group(1)
        with open(os.path.join(SOURCE_DIR, "package", "changelog.in")) as f:
            changelog = f.read()
        self.assertIn("this release writes journal version %s." % version,
                      " ".join(readme().split()))
        self.assertIn("of journal version %s." % version, changelog)


class InstallLines(unittest.TestCase):
    def test_install_lines_use_sudo_only_where_there_is_one(self):
        # Each install line runs in sh with stand-ins for the programs it
        # calls, which note their arguments; sudo is on the path or not.
        commands = [c for c in readme_commands()
                    if re.search(r"\b(apt|cmake)\b.* (--)?install\b", c)]
        self.assertEqual(len(commands), 2, commands)
        for command in commands:
            for with_sudo in (False, True):
                with self.subTest(command=command, sudo=with_sudo):
                    work = tempfile.mkdtemp(prefix="pathhop-install-")
                    self.addCleanup(shutil.rmtree, work, True)
                    calls = os.path.join(work, "calls")
                    for name in ["apt", "cmake"] + ["sudo"] * with_sudo:
                        stub = os.path.join(work, name)
                        with open(stub, "w") as f:
                            f.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (name, calls))
                        os.chmod(stub, 0o755)
                    r = subprocess.run(["/bin/sh", "-c", command], cwd=work,
                                       env={"PATH": work}, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(calls) as f:
                        called = f.read().split()
                    program = re.search(r"\b(apt|cmake)\b", command).group(1)
                    self.assertEqual(called[:2], ["sudo", program] if with_sudo else
                                     [program, "install"] if program == "apt" else
                                     [program, "--install"])


class Rehearsal(unittest.TestCase):
    """The README's rehearsal, pasted into sh in the directory of a live
    keelpost.cfg, runs on its copy: the live bases, on a drive of the Wine
    prefix (C:, and D: for the new directory) and on one of a variable
    (M:), are untouched, and the copy's run moved its bases. The live
    preview notes the drives of the prefix."""

    def live_setup(self, top, prefix_by_variable):
        prefix = os.path.join(top, "prefix" if prefix_by_variable else "home/.wine")
        os.makedirs(os.path.join(top, "home"))
        os.makedirs(os.path.join(prefix, "drive_c/FIDO/MSG"))
        os.makedirs(os.path.join(top, "d/NEWBASE"))
        os.makedirs(os.path.join(top, "m/MSG"))
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.symlink("../drive_c", os.path.join(prefix, "dosdevices/c:"))
        os.symlink(os.path.join(top, "d"), os.path.join(prefix, "dosdevices/d:"))
        for base, exts in (("%s/drive_c/FIDO/MSG/NETMAIL" % prefix, (".JHR", ".JDX", ".JDT", ".JLR")),
                           ("%s/m/MSG/ECHO" % top, (".SQD", ".SQI", ".SQL"))):
            for ext in exts:
                with open(base + ext, "wb") as f:
                    f.write(ext.encode() * 40)
        os.makedirs(os.path.join(top, "live"))
        with open(os.path.join(top, "live/keelpost.cfg"), "wb") as f:
            f.write(config([area("NETMAIL", "C:\\FIDO\\MSG\\NETMAIL", JAM),
                            area("ECHO", "M:\\MSG\\ECHO", SQUISH)]))
        bin_dir = programs_in(os.path.join(top, "bin"))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PATHHOP_DRIVE_", "WINEPREFIX"))}
        env.update(PATH=bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                   HOME=os.path.join(top, "home"), TMPDIR=os.path.join(top, "tmp"),
                   PATHHOP_DRIVE_M=os.path.join(top, "m"))
        if prefix_by_variable:
            env["WINEPREFIX"] = prefix
        os.makedirs(env["TMPDIR"])
        return env

    @staticmethod
    def tree(top):
        files = {}
        for root, _, names in os.walk(top):
            for n in names:
                p = os.path.join(root, n)
                if not os.path.islink(p):
                    with open(p, "rb") as f:
                        files[os.path.relpath(p, top)] = f.read()
        return files

    def test_recipe_leaves_the_live_setup_untouched(self):
        if WINDOWS:
            return  # the drive variables are the Linux build's
        for prefix_by_variable in (False, True):
            with self.subTest(wineprefix_set=prefix_by_variable):
                top = tempfile.mkdtemp(prefix="pathhop-rehearsal-")
                self.addCleanup(shutil.rmtree, top, True)
                env = self.live_setup(top, prefix_by_variable)
                live = os.path.join(top, "live")
                preview = subprocess.run(["pathhop-list", "/J", "/S", "/M", "D:\\NEWBASE"],
                                         cwd=live, env=env, capture_output=True)
                prefix = env.get("WINEPREFIX", os.path.join(top, "home/.wine"))
                for letter in "CD":
                    self.assertIn(("note: drive %s: is mapped through the Wine prefix to %s,"
                                   " not by PATHHOP_DRIVE_%s\n" % (
                                       letter, os.path.join(prefix, "dosdevices",
                                                            letter.lower() + ":"),
                                       letter)).encode(), preview.stdout)
                self.assertNotIn(b"drive M: is mapped", preview.stdout)
                before = {k: v for k, v in self.tree(top).items() if not k.startswith("tmp")}
                r = subprocess.run(["/bin/sh", "-c", rehearsal_recipe()], cwd=live, env=env,
                                   input=b"\n", capture_output=True)
                self.assertEqual(r.returncode, 0, r.stdout[-600:] + r.stderr[-600:])
                self.assertIn(b"*** OK.", r.stdout)
                self.assertNotIn(b"Wine prefix to", r.stdout)
                after = {k: v for k, v in self.tree(top).items() if not k.startswith("tmp")}
                self.assertEqual(after, before)
                copy = self.tree(os.path.join(top, "tmp"))
                moved = sorted(os.path.basename(k) for k in copy if "/D/NEWBASE/" in k)
                self.assertEqual(moved, ["ECHO.SQD", "ECHO.SQI", "ECHO.SQL", "NETMAIL.JDT",
                                         "NETMAIL.JDX", "NETMAIL.JHR", "NETMAIL.JLR"])
