"""Checks on the source tree that keep runtime abort reports readable."""

import os
import re
import unittest

SOURCE_DIR = os.environ.get("PATHHOP_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")


# The layers from the top down: a file includes only its own layer's
# headers and those of the layers below it.
LAYERS = ("app", "run", "config", "common", "platform")


def sources(folder):
    for root, _, files in os.walk(os.path.join(SOURCE_DIR, folder)):
        for name in files:
            if name.endswith((".cc", ".h")):
                yield os.path.join(root, name)


class Layers(unittest.TestCase):
    def test_no_file_includes_a_layer_above_its_own(self):
        for at, folder in enumerate(LAYERS):
            above = LAYERS[:at]
            for path in sources(folder):
                with open(path, encoding="latin-1") as f:
                    included = re.findall(r'^#include "([a-z_]+)/', f.read(), re.M)
                for layer in included:
                    self.assertNotIn(layer, above, "%s includes %s/" % (path, layer))
                    self.assertIn(layer, LAYERS, "%s includes %s/" % (path, layer))


# Inside run/: the run's own modules (its state, console and log) serve
# all of it; the moves (run/move/) use the plan and journal (run/journal/),
# never the other way round, and neither uses the steps that drive them.
RUN_SERVICES = ("run/state.h", "run/console.h", "run/run_log.h", "run/run_options.h")


class InnerLayers(unittest.TestCase):
    def test_the_journal_uses_no_move_and_neither_uses_the_run_above_them(self):
        for inner, refused in (("run/journal", ("run/move/", "run/")),
                               ("run/move", ("run/",))):
            for path in sources(inner):
                with open(path, encoding="latin-1") as f:
                    included = re.findall(r'^#include "(run/[a-z_/]+\.h)"', f.read(), re.M)
                for name in included:
                    if name in RUN_SERVICES or name.startswith(inner + "/"):
                        continue
                    if inner == "run/move" and name.startswith("run/journal/"):
                        continue
                    self.fail("%s includes %s" % (path, name))


class AbortSites(unittest.TestCase):
    def test_every_file_that_aborts_has_a_site_number(self):
        with open(os.path.join(SOURCE_DIR, "common", "abort.cc")) as f:
            table = re.search(r"kSiteFiles\[\] = \{(.*?)\};", f.read(), re.S).group(1)
        numbered = re.findall(r'"([^"]+)"', table)
        self.assertEqual(len(numbered), len(set(numbered)))
        for folder in LAYERS:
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
