"""Power cuts at every step of representative runs, and of a recovery:
records the file-system calls of each run with strace, builds every state
that a cut after each call could leave on disk (fs_model.py says what the
model assumes), lets a new run recover from it and checks that each area's
files are whole exactly once where keelpost.cfg names them, with no
temporary file and no journal left.

Usage: power_loss.py PATHHOP [FIGURES.json]"""

import json
import os
import subprocess
import sys
import tempfile
import time

import fs_model
from bases import JAM, JOURNAL, NEW_PATH, SQUISH, Layout  # puts tests/ on the path, for peers
import peers

# JAM and Squish bases on the work volume (M:) and on a second one (S:),
# one without its .JLR, and two that cannot follow because another file
# takes one of their new names (one on each volume). The three bases on S:
# follow each other: their copies go in one batch, the last of which
# cannot follow.
AREAS = [("ALPHA", "M", "ALPHA", JAM, (), ()),
         ("BETA", "M", "BETA", SQUISH, (), ()),
         ("GAMMA", "S", "GAMMA", JAM, (), ()),
         ("DELTA", "S", "DELTA", SQUISH, (), ()),
         ("ETA", "S", "ETA", SQUISH, (), (".SQD",)),
         ("EPSILON", "M", "EPS", JAM, (".JLR",), ()),
         ("ZETA", "M", "ZETA", JAM, (), (".JDT",))]
# The same areas on the work volume only: no syncfs of a batch across
# volumes flushes every directory at once.
ONE_VOLUME = [a for a in AREAS if a[1] == "M"]
# The recorded runs: the arguments, the areas, the exit code and, per area,
# where the run leaves it.
RUNS = [
    ("/M /E, two areas put back", ["/J", "/S", "/M", "/E", NEW_PATH], AREAS, 0,
     ["new"] * 4 + ["old", "new", "old"]),
    ("/M stopping at the first base that cannot follow, every move undone",
     ["/J", "/S", "/M", NEW_PATH], AREAS, 4, ["old"] * 7),
    ("paths only, no /M, the files stay", ["/J", "/S", NEW_PATH], AREAS, 0, ["new"] * 7),
    ("/M /E on one volume, one area put back", ["/J", "/S", "/M", "/E", NEW_PATH], ONE_VOLUME,
     0, ["new"] * 3 + ["old"]),
]
RECOVER = ["/J", "/S", "/GZ", NEW_PATH]  # selects nothing: the areas are of group A
FILE_SIZE = 3000
HOW = """`tests/reliability/power_loss.py` records with strace the file-system
calls of four runs (/M /E with two areas put back, /M stopping at the
first base that cannot follow, the last of a batch of three across volumes,
and undoing every move, a run without /M, and /M /E with every base on one
volume, where no syncfs flushes the directories) and of the
recovery of the first one cut just before its commit record, builds in place
of the run's files every distinct state that a power cut after each call
could leave, runs a recovery (a run that selects nothing) on it and checks: exit 0, the journal reported if there was one, every base file
exactly once, byte for byte, where keelpost.cfg names it, keelpost.cfg old
or new record by record, the run's final keelpost.cfg where areahop.log
ends with "*** OK.", areahop.log holding "Writing keelpost.cfg..." wherever
the run's changes stand, no `.pathhop-*.tmp`, no areahop.jnl, and a next run
that works when a journal's temporary file is left. Across volumes one
syncfs of the destination stands in for a flush of each copy: on the file
systems tried (ext4, xfs, btrfs, tmpfs) it writes out every file and
directory of that file system and waits for it, and since Linux 5.8 it
reports a write-back error of any of them. It sends a FUSE driver no flush,
and a network file system (NFS, SMB, 9P, Ceph) none to its server: where
the destination is one of these, each copy is fsynced on its own before
its name is published (FAT and exFAT through FUSE are tried; network file
systems are not). The model:"""


def run(pathhop, layout, args, prefix=()):
    env = layout.env()
    env["ASAN_OPTIONS"] = "detect_leaks=0"  # LeakSanitizer cannot work under ptrace
    return subprocess.run(list(prefix) + [pathhop] + args, cwd=layout.run_dir, env=env,
                          input=b"\n", capture_output=True, timeout=120)


def check_recovery(pathhop, layout, tree, moves, final_cfg=None):
    """Runs the recovery on the tree laid out; gives its violations. Where
    the tree's areahop.log ends with "*** OK.", the run was final: the
    recovery must leave final_cfg, the table the run wrote."""
    log = tree.get(os.path.join(layout.run_dir, "areahop.log"), (0, b""))[1]
    r = subprocess.run([pathhop] + RECOVER, cwd=layout.run_dir, env=layout.env(), input=b"\n",
                       capture_output=True, timeout=120)
    v = []
    if r.returncode != 0:
        lines = [ln for ln in r.stdout.split(b"\r\n") if ln.startswith((b"***", b"Error"))]
        v.append("recovery ended with %d: %s" % (r.returncode,
                                                 b" | ".join(lines[-4:]).decode("latin-1")))
    if b"Sanitizer" in r.stderr or b"Runtime error" in r.stderr:
        v.append("error report: " + r.stderr.decode("latin-1")[:300])
    v += layout.where_named(moves)
    with open(layout.cfg_path(), "rb") as f:
        recovered_cfg = f.read()
    if final_cfg is not None and log.endswith(b"*** OK.\r\n") and recovered_cfg != final_cfg:
        v.append('areahop.log ends with "*** OK.", keelpost.cfg is not the run\'s own')
    # A run whose changes stand has its lines on disk up to the table's write.
    if recovered_cfg != layout.cfg and b"Writing keelpost.cfg...\r\n" not in log:
        v.append("keelpost.cfg holds the run's changes, areahop.log holds %d bytes without "
                 '"Writing keelpost.cfg..."' % len(log))
    had_journal = os.path.join(layout.run_dir, JOURNAL) in tree
    if had_journal != (b"*** Found " in r.stdout):
        v.append("journal %s, recovery line %s" % (
            "found" if had_journal else "absent", "shown" if not had_journal else "missing"))
    if not v and layout.journal_temporary():
        # Whatever of a journal's temporary is left must not stop the next run.
        again = RUNS[0][1] if moves else RUNS[2][1]
        r = subprocess.run([pathhop] + again, cwd=layout.run_dir, env=layout.env(),
                           input=b"\n", capture_output=True, timeout=120)
        if r.returncode != 0:
            v.append("with %s.tmp left, the next run ended with %d" % (JOURNAL, r.returncode))
        v += ["after the next run: " + p for p in layout.where_named(moves)]
    return v


def record(pathhop, layout, args, work):
    """Runs pathhop under strace on the layout as it is; gives the model of
    its calls and the run's result."""
    model = fs_model.Model(layout.run_dir, [layout.work, layout.roots["S"]])
    trace = os.path.join(work, "trace")
    r = run(pathhop, layout, args, fs_model.strace_command(trace))
    model.replay(trace)
    os.unlink(trace)
    return model, r


def explore(pathhop, layout, model, title, moves, figures, final_cfg=None):
    """Recovers from every distinct crash state of the model; gives the
    violations."""
    violations, seen, failed_states = [], set(), 0
    for step in range(model.step + 1):
        for choice, tree in model.states(step):
            key = fs_model.signature(tree)
            if key in seen:
                continue
            seen.add(key)
            fs_model.materialize(model, tree)
            v = check_recovery(pathhop, layout, tree, moves, final_cfg)
            if v:
                failed_states += 1
                where = "after step %d (%s)" % (step, model.what[step - 1] if step else
                                                "before the first call")
                violations += ["%s, cut %s, %s: %s" % (title, where, choice, p) for p in v[:3]]
    figures["runs"].append({"run": title, "recorded_steps": model.step,
                            "crash_states": len(seen), "failed_states": failed_states})
    return violations


def model_run(pathhop, work, other, title, args, areas, expect_rc, expect_places, figures):
    layout = Layout(tempfile.mkdtemp(dir=work), other, areas, FILE_SIZE)
    moves = "/M" in args
    try:
        model, r = record(pathhop, layout, args, work)
        with open(layout.cfg_path(), "rb") as f:
            final_cfg = f.read()
        violations = []
        if r.returncode != expect_rc or layout.named_places() != expect_places:
            violations.append("the recorded run: exit %d, keelpost.cfg names %s: %r" % (
                r.returncode, layout.named_places(), r.stdout[-300:]))
        violations += ["the recorded run: " + p for p in layout.where_named(moves)[:3]]
        if areas is ONE_VOLUME and "sync" in model.what:
            violations.append("the recorded run on one volume called sync or syncfs, which "
                              "would flush every directory the model sees")
        violations += explore(pathhop, layout, model, title, moves, figures, final_cfg)
        if moves and expect_rc == 0 and areas is AREAS:
            violations += recovery_cut(pathhop, layout, model, title, work, figures)
    finally:
        layout.remove()
    return violations


def recovery_cut(pathhop, layout, model, title, work, figures):
    """Power cuts during a recovery: the run cut, as a kill leaves it, just
    before it commits (every move done, the table not yet written), is
    recovered under strace, and every cut of that recovery is recovered
    from once more."""
    # The commit record goes through the handle that wrote the journal
    # under its temporary name.
    commit = max(i for i, w in enumerate(model.what) if w.startswith("write") and
                 w.endswith((JOURNAL, JOURNAL + ".tmp")))
    states = dict(model.states(commit))
    tree = states.get("directories: kept, data: kept") or states["directories: kept, data: lost"]
    fs_model.materialize(model, tree)
    recovery, r = record(pathhop, layout, RECOVER, work)
    title = "recovery of the run above killed before its commit record"
    violations = []
    if r.returncode != 0 or layout.named_places() != ["old"] * len(layout.areas) or \
            b"undoing it." not in r.stdout:
        violations.append("the recorded recovery: exit %d: %r" % (r.returncode, r.stdout[-300:]))
    violations += ["the recorded recovery: " + p for p in layout.where_named()[:3]]
    return violations + explore(pathhop, layout, recovery, title, True, figures)


def main():
    pathhop = sys.argv[1]
    figures_path = sys.argv[2] if len(sys.argv) > 2 else None
    work, other = peers.two_volumes("pathhop-power-", "power-loss model")
    figures = {"runs": []}
    violations = []
    began = time.monotonic()
    for title, args, areas, rc, places in RUNS:
        violations += model_run(pathhop, work, other, title, args, areas, rc, places, figures)
    volumes_used = "volumes %s and %s" % (peers.describe(os.path.dirname(work)),
                                          peers.describe(os.path.dirname(other)))
    os.rmdir(work)
    os.rmdir(other)
    states = sum(r["crash_states"] for r in figures["runs"])
    failed = sum(r["failed_states"] for r in figures["runs"])
    for v in violations[:40]:
        print("VIOLATION", v)
    for r in figures["runs"]:
        print("  %s: %d calls recorded, %d distinct crash states, %d failed" % (
            r["run"], r["recorded_steps"], r["crash_states"], r["failed_states"]))
    print("power-loss model: %d crash states recovered from in %.0f s, %d failed" % (
        states, time.monotonic() - began, failed))
    if figures_path:
        note = "; ".join("%s: %d calls recorded, %d distinct crash states" % (
            r["run"], r["recorded_steps"], r["crash_states"]) for r in figures["runs"])
        row = {"check": "Power-loss model (every state a power cut after each recorded "
                        "file-system call could leave, then a recovery run)",
               "tried": states, "tried_unit": "crash states", "failed": failed,
               "failed_unit": "not recovered",
               "note": note + "; " + volumes_used,
               "how": HOW + " " + " ".join(fs_model.__doc__.split()),
               "runs": figures["runs"]}
        with open(figures_path, "w") as f:
            json.dump([row], f, indent=1)
    sys.exit(1 if violations else 0)


if __name__ == "__main__":
    main()
