"""Kills /M runs across volumes with SIGKILL at seeded random moments while
they move bases, and checks that no base file content is lost; then reruns
the same command with /E and checks that it converges, judging each area
on its own lines of the rerun's output.

A kill counts only when it hits a running pathhop after its first move
began and before its end ("*** OK." not yet written); a run that ended
first is checked as a whole run and another is started, until KILLS kills
have hit (at most twice as many runs).

Usage: crash_test.py PATHHOP [KILLS] [FIGURES.json]"""

import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from scenario import JAM, SQUISH, Scenario  # puts tests/ on the path, for peers
import peers

# Every base on drive S: (the second volume), moved to N:\NEW in the work
# directory.
AREAS = [("A%d" % i, "S", "SHM", "BASE%d" % i, JAM if i % 2 else SQUISH, ())
         for i in range(6)]
ARGS = ["/J", "/S", "/M", "/E", "N:\\NEW"]
FILE_SIZE = 2 << 20


def start(pathhop, scn):
    return subprocess.Popen([pathhop] + ARGS, cwd=scn.run_dir, env=scn.env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def first_move_begun(scn, proc):
    """Waits until the run has begun to move (an entry appears in the new
    directory); False when it ends first."""
    new = os.path.join(scn.roots["N"], "NEW")
    while proc.poll() is None:
        if os.listdir(new):
            return True
        time.sleep(0.0005)
    return False


def status(name, tail):
    return (name + "." * (54 - len(name)) + tail).encode("latin-1")


def judge_areas(scn, out, places):
    """Each area after the rerun, on its own lines: one that is not at its
    new place must be reported by a failed move of one of its files and
    have its path restored; one that is there must not."""
    found = []
    for i, (name, drive, directory, base, fmt, missing) in enumerate(AREAS):
        restored = status(name, " path restored.") in out
        if "new" in places[i]:
            if restored:
                found.append("%s at the new place, but its path restored" % name)
            continue
        own = b"Cannot move %s:\\%s\\%s." % (drive.encode(), directory.encode(), base.encode())
        if own not in out or not restored:
            found.append("%s not in the new place and not reported on its own lines" % name)
    return found


def move_window(pathhop, scenario):
    """The shortest of three times from the first move to the end of a
    whole run's work ("*** OK.", before the exit and its leak check)."""
    times = []
    for _ in range(3):
        scn = scenario()
        proc = start(pathhop, scn)
        first_move_begun(scn, proc)
        began = time.monotonic()
        for line in proc.stdout:
            if line.startswith(b"*** OK."):
                break
        times.append(time.monotonic() - began)
        proc.communicate()
        scn.remove()
    return min(times)


def main():
    pathhop = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    figures_path = sys.argv[3] if len(sys.argv) > 3 else None
    work, other = peers.two_volumes("pathhop-crash-", "crash test")

    def scenario():
        return Scenario(tempfile.mkdtemp(dir=work), tempfile.mkdtemp(dir=other), FILE_SIZE, AREAS,
                        taken=())

    window = move_window(pathhop, scenario)
    rng = random.Random(20261222)
    runs, hits, lost, unconverged, violations = 0, 0, 0, 0, []
    while hits < kills and runs < 2 * kills:
        runs += 1
        scn = scenario()
        proc = start(pathhop, scn)
        delay = rng.uniform(0, window)
        moving = first_move_begun(scn, proc)
        began = time.monotonic()
        if moving:
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
        out, err = proc.communicate()
        if not moving or proc.returncode != -signal.SIGKILL or b"*** OK." in out:
            # Moves get quicker as the machine's load drops: later kills
            # aim within the quicker run.
            if moving:
                window = min(window, time.monotonic() - began)
            # Ended before the signal: a whole run, which must move everything.
            found = scn.check(proc.returncode, err, False)
            _, places = scn.check_files()
            if b"*** OK." not in out or any("new" not in p for p in places.values()):
                found.append("not every base moved: %r" % out[-300:])
            violations += ["whole run %d: %s" % (runs, v) for v in found]
            scn.remove()
            continue
        hits += 1
        # A crash may leave a file complete under both names; only loss counts.
        problems, _ = scn.check_files(allow_twice=True)
        lost += len(problems)
        violations += ["kill %d: %s" % (hits, p) for p in problems]
        rerun = start(pathhop, scn)
        out, err = rerun.communicate()
        after = scn.check(rerun.returncode, err, False, allow_twice=True)
        _, places = scn.check_files(allow_twice=True)
        after += judge_areas(scn, out, places)
        if rerun.returncode != 0 or after:
            unconverged += 1
            violations += ["rerun after kill %d: %s" % (hits, p) for p in after]
            if os.environ.get("CRASH_KEEP"):
                print(out.decode("latin-1"))
                print(scn.work, scn.roots)
                sys.exit(2)
        scn.remove()
    os.rmdir(work)
    os.rmdir(other)
    for v in violations[:40]:
        print("VIOLATION", v)
    print("crash test: %d runs, %d kills hit a move (moves of %.2f s), %d runs ended first; "
          "%d files lost, %d reruns not converged" % (runs, hits, window, runs - hits, lost,
                                                      unconverged))
    if hits < kills:
        print("FAILED: only %d of %d kills hit a running move" % (hits, kills))
    if figures_path:
        note = "%d runs, %d of them ended before the kill and are not counted; volumes %s and %s" % (
            runs, runs - hits, peers.describe(os.path.dirname(work)),
            peers.describe(os.path.dirname(other)))
        with open(figures_path, "w") as f:
            json.dump([
                {"check": "Crash test (SIGKILL during a move)", "tried": hits,
                 "tried_unit": "kills that hit a move", "failed": lost,
                 "failed_unit": "files lost", "note": note, "how": HOW},
                {"check": "Crash test reruns with /E", "tried": hits, "tried_unit": "reruns",
                 "failed": unconverged, "failed_unit": "not converged"},
            ], f, indent=1)
    sys.exit(1 if violations or hits < kills else 0)


HOW = """six bases of 2 MiB files on a second volume are moved into the work
directory and the run is killed with SIGKILL at a seeded random moment
between its first move and its end (`tests/reliability/crash_test.py`);
only kills that hit a running move count. After each kill no base file
content may be lost (a file may be complete under both names, and a
temporary `.pathhop-PID-N.tmp` may remain); a rerun of the same command
with /E must end with exit code 0, keelpost.cfg naming where every base
is, and each base complete in the new place, or reported on its own lines
(a failed move of one of its files and its path restored)."""


main()
