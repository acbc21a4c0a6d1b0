"""Checks on the source tree that keep runtime abort reports readable."""

import os
import re
import unittest

SOURCE_DIR = os.environ.get("PATHHOP_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")


class AbortSites(unittest.TestCase):
    def test_every_file_that_aborts_has_a_site_number(self):
        with open(os.path.join(SOURCE_DIR, "common", "abort.cc")) as f:
            table = re.search(r"kSiteFiles\[\] = \{(.*?)\};", f.read(), re.S).group(1)
        numbered = re.findall(r'"([^"]+)"', table)
        self.assertEqual(len(numbered), len(set(numbered)))
        for folder in ("app", "common", "config", "relocate", "platform"):
            for root, _, files in os.walk(os.path.join(SOURCE_DIR, folder)):
                for name in files:
                    if not name.endswith(".cc"):
                        continue
                    path = os.path.join(root, name)
                    rel = os.path.relpath(path, SOURCE_DIR).replace(os.sep, "/")
                    with open(path, encoding="latin-1") as f:
                        calls = "RuntimeAbort(" in f.read()
                    if calls and rel != "common/abort.cc":
                        self.assertIn(rel, numbered)
