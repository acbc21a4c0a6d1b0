"""The examples of the README and the manual pages work when pasted into a
POSIX shell: a drive-letter path reaches pathhop with its backslash."""

import os
import re
import shlex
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
