"""Runs the end-to-end cases in this folder against PATHHOP_CMD: every
module, or the ones named (a module, module.Class or
module.Class.test_method, as python3 -m unittest takes them). Fails when
PATHHOP_CMD names no program, or when a case skips under
PATHHOP_REQUIRE_PEERS=1; exits with 77 (ctest's skip) when the names hold
no case for this build, whose cases for the other build only are left
out."""

import importlib
import os
import shlex
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
import peers  # noqa: E402

if not os.environ.get("PATHHOP_CMD"):
    print("run_e2e.py: PATHHOP_CMD names no program to run")
    sys.exit(1)
# The cases run the programs in scratch directories: a program named by a
# path relative to here (PATHHOP_CMD=build/debug/pathhop) is made absolute.
for variable in ("PATHHOP_CMD", "PATHHOP_LIST_CMD"):
    words = shlex.split(os.environ.get(variable, ""))
    if words and os.sep in words[0] and os.path.exists(words[0]):
        words[0] = os.path.abspath(words[0])
        os.environ[variable] = shlex.join(words)
names = sys.argv[1:]
if names:
    suite = unittest.TestSuite()
    for name in names:
        # A module that fails to import fails the run; only a class that
        # this build leaves out (None) is passed over.
        module, _, rest = name.partition(".")
        target = importlib.import_module(module)
        for part in rest.split(".") if rest else ():
            target = getattr(target, part)
            if target is None:
                break
        if target is not None:
            suite.addTest(unittest.defaultTestLoader.loadTestsFromName(name))
else:
    suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py")
if suite.countTestCases() == 0:
    print("run_e2e.py: no case for the %s build in %s"
          % (os.environ.get("PATHHOP_BUILD", "linux"), " ".join(names) or here))
    sys.exit(77)
sys.exit(peers.run_suite(suite))
