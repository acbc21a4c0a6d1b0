"""Runs every end-to-end case in this folder against PATHHOP_CMD; fails
when it names no program, or when a case skips under
PATHHOP_REQUIRE_PEERS=1."""

import os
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
sys.exit(peers.run_suite(unittest.defaultTestLoader.discover(here, pattern="test_*.py")))
