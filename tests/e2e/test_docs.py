"""The examples of the README and the manual pages work when pasted into a
POSIX shell: a drive-letter path reaches pathhop with its backslash; and a
recipe of "When recovery refuses", run as written, ends its refusal."""

import os
import re
import shlex
import shutil
import subprocess
import textwrap
import unittest

from harness import linux_build_only, program
from keelcfg import area, config
from test_journal import JOURNAL, Guarded

SOURCE_DIR = os.environ.get("PATHHOP_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")


def readme_commands():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        yield from block.splitlines()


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
