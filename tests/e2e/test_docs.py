"""The examples of the README and the manual pages work when pasted into a
POSIX shell: a drive-letter path reaches pathhop with its backslash, and
the install lines run as root without sudo."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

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
