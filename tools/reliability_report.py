"""Gathers the reliability figures that the test run measured and prints
them as a table; with --write, also writes the table to a file (the test
command writes docs/reliability.md), naming the commit it was measured at.

Usage: reliability_report.py FIGURES_DIR [--write DOC]

Every *.json file in FIGURES_DIR holds one row of the table, or a list of
rows, each an object:

  check        what was checked (text)
  tried        how many cases were tried (number), tried_unit its unit
  failed       how many of them failed (number), failed_unit its unit
  note         optional: the conditions of this run (volumes, tallies)
  how          optional: what the check does, for the list below the table

A new check only writes such a file; this tool needs no change for it."""

import datetime
import glob
import json
import os
import subprocess
import sys
import textwrap

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPORT = "docs/reliability.md"


def gather(folder):
    """Every row of every figures file, the files in name order; exits
    naming a file whose rows lack a field."""
    rows = []
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as f:
            found = json.load(f)
        for row in found if isinstance(found, list) else [found]:
            if not all(isinstance(row.get(k), t) for k, t in
                       (("check", str), ("tried", int), ("failed", int))):
                sys.exit("%s: a row needs check, tried and failed: %r" % (path, row))
            rows.append(row)
    return rows


def count(row, key):
    unit = row.get(key + "_unit")
    return "%d %s" % (row[key], unit) if unit else "%d" % row[key]


def table(rows):
    lines = ["| check | tried | failed |", "|---|---|---|"]
    lines += ["| %s | %s | %s |" % (r["check"], count(r, "tried"), count(r, "failed"))
              for r in rows]
    return "\n".join(lines)


def bullets(rows, key):
    return "\n".join(textwrap.fill("%s: %s" % (r["check"], " ".join(r[key].split())), 78,
                                   initial_indent="- ", subsequent_indent="  ")
                     for r in rows if r.get(key))


def commit():
    """The commit checked out, marked when tracked files differ from it (the
    report itself aside)."""
    def git(*args):
        return subprocess.run(["git", "-C", SOURCE_DIR] + list(args), capture_output=True,
                              text=True).stdout.strip()
    try:
        head = git("rev-parse", "HEAD")
        changed = git("status", "--porcelain", "--untracked-files=no", "--", ".",
                      ":(exclude)" + REPORT)
    except OSError:
        return "an unknown commit (no git)"
    if not head:
        return "an unknown commit (not a git checkout)"
    return "commit %s%s" % (head[:12], " with uncommitted changes" if changed else "")


def document(rows):
    text = ("# Reliability figures\n\n"
            "Measured by the test command (`scripts/test.sh`) on %s at %s, Linux build. "
            "The test command writes this file with `tools/reliability_report.py` from that "
            "run's figures; it is never edited by hand.\n\n%s\n"
            % (datetime.date.today().isoformat(), commit(), table(rows)))
    notes = bullets(rows, "note")
    if notes:
        text += "\nConditions of this run:\n\n%s\n" % notes
    how = bullets(rows, "how")
    if how:
        text += "\nWhat each check does:\n\n%s\n" % how
    return text


def main():
    rows = gather(sys.argv[1])
    print("Reliability figures of this run:")
    print(table(rows))
    notes = bullets(rows, "note")
    if notes:
        print(notes)
    if len(sys.argv) > 3 and sys.argv[2] == "--write":
        with open(sys.argv[3], "w") as f:
            f.write(document(rows))
        print("written to", sys.argv[3])


main()
