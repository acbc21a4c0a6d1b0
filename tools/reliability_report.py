"""Gathers the reliability figures that the test run measured and prints
them as a table; with --write, also puts the table in docs/reliability.md.
Usage: reliability_report.py FIGURES_DIR [--write DOC]"""

import datetime
import glob
import json
import os
import sys

ROWS = [
    ("Fault sweep (each file-system call failed in turn)", "fault_runs", "runs",
     "fault_violations", "violations"),
    ("Crash test (SIGKILL at seeded random moments)", "kills", "kills", "files_lost",
     "files lost"),
    ("Crash test reruns with /E", "kills", "reruns", "unconverged", "not converged"),
    ("Fuzzing (libFuzzer, ASan and UBSan)", "fuzz_executions", "executions", "fuzz_crashes",
     "crashes"),
    ("Bad-file table", "bad_files", "files tried", "bad_files_mishandled", "mishandled"),
]


def gather(folder):
    figures = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as f:
            figures.update(json.load(f))
    return figures


def table(figures):
    lines = ["| check | tried | failed |", "|---|---|---|"]
    for title, tried_key, tried_word, failed_key, failed_word in ROWS:
        if tried_key in figures and failed_key in figures:
            lines.append("| %s | %d %s | %d %s |" % (title, figures[tried_key], tried_word,
                                                    figures[failed_key], failed_word))
        else:
            lines.append("| %s | not run | |" % title)
    return "\n".join(lines)


def main():
    figures = gather(sys.argv[1])
    text = table(figures)
    print("Reliability figures of this run:")
    print(text)
    if len(sys.argv) > 3 and sys.argv[2] == "--write":
        with open(sys.argv[3], "w") as f:
            f.write("# Reliability figures\n\n"
                    "Measured by the test command (`scripts/test.sh`) on %s, Linux build; "
                    "this file is written by `tools/reliability_report.py` from that run's "
                    "figures, never by hand.\n\n%s\n\n%s\n"
                    % (datetime.date.today().isoformat(), text, EXPLANATION))


EXPLANATION = """What each check does:

- Fault sweep: a representative `/J /S /M` run (JAM and Squish areas, some on
  a second volume, one base without its .JLR) is run once to count its
  file-system calls (open, read, pread, write, pwrite, fsync, ftruncate,
  rename, renameat2, link, unlink, copy_file_range, sync_file_range, close),
  then again once for every call k, with call k failing with EIO, ENOSPC and
  EACCES in turn, with and without /E (`tests/reliability/fault_sweep.py`, the library
  `tests/reliability/fault_inject.c`). After each run: every base file exists
  exactly once, complete, at its old or its new place; keelpost.cfg is as
  before or names, for every area, where its files now are; the run log ends
  in a complete line unless the run was a runtime abort; exit code 0 only
  when that is so.
- Crash test: six bases of 2 MiB files on /dev/shm are moved into the work
  volume and the run is killed with SIGKILL at seeded random moments
  (`tests/reliability/crash_test.py`). After each kill no base file content
  may be lost (a file may be complete under both names, and a temporary
  `.pathhop-PID-N.tmp` may remain); a rerun of the same command with /E must
  end with every base complete in the new place, or reported.
- Fuzzing: `tests/fuzz/config_fuzz.cc` takes any file as keelpost.cfg through
  the header rules, the table walk, the base name and the rewrite, for 60
  seconds from the saved corpus `tests/fuzz/corpus`, after replaying it.
- Bad-file table: `tests/e2e/test_bad_files.py` (cut headers and tables,
  offsets past the end and wrapping, record sizes 0 to 65535, fields without
  NUL, bytes 0x80-0xFF, baseType words with upper bits), each with its exit
  code and keelpost.cfg unchanged unless rightly rewritten."""


main()
