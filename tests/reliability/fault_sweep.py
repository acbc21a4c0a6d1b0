"""Fails the k-th file-system call of a representative /M run, for every k,
with and without /E and for several errnos, and checks after every run that
the fault fired, no base was lost and keelpost.cfg names where every base
is. Half of the bases lie on a second volume, found as the tests find it.

Usage: fault_sweep.py PATHHOP FAULT_LIBRARY [FIGURES.json]"""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

from scenario import NEW_PATH, Scenario  # puts tests/ on the path, for peers
import peers

ERRNOS = ("EIO", "ENOSPC", "EACCES")
WORKERS = min(8, os.cpu_count() or 1)


def run(pathhop, library, here, there, args, fault_env):
    """One run under the fault library: its violations of the rules and
    what the library reported (the calls that failed, calls per function)."""
    scn = Scenario(tempfile.mkdtemp(dir=here), tempfile.mkdtemp(dir=there))
    report = os.path.join(scn.work, "fault-report")
    env = scn.env()
    env.update(fault_env)
    env.update(LD_PRELOAD=library, FAULT_REPORT=report)
    proc = subprocess.run([pathhop] + args, cwd=scn.run_dir, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    fired, calls = [], {}
    if os.path.exists(report):
        for line in open(report).read().splitlines():
            words = line.split()
            if words[0] == "fired":
                fired.append(words[1])
            elif words[0] == "call":
                calls[words[1]] = int(words[2])
    violations = scn.check(proc.returncode, proc.stderr, "/E" not in args)
    if proc.returncode != 0:
        violations += as_before(pathhop, scn, proc.returncode)
    scn.remove()
    return violations, fired, calls


def as_before(pathhop, scn, rc):
    """Any exit but 0 means keelpost.cfg and the bases are as they were,
    once the next run has recovered what a journal names."""
    found = []
    if os.path.exists(os.path.join(scn.run_dir, "areahop.jnl")):
        rec = subprocess.run([pathhop, NEW_PATH], cwd=scn.run_dir, env=scn.env(), input=b"\r\n",
                             capture_output=True, timeout=60)
        if rec.returncode != 0:
            found.append("exit %d, then the recovery exits %d" % (rc, rec.returncode))
    with open(os.path.join(scn.run_dir, "keelpost.cfg"), "rb") as f:
        if f.read() != scn.cfg:
            found.append("exit %d with keelpost.cfg changed" % rc)
    _, places = scn.check_files()
    if any("old" not in p for p in places.values()):
        found.append("exit %d with bases moved: %r" % (rc, places))
    return found


def tally(counts):
    return ", ".join("%s %d" % (name, n) for name, n in sorted(counts.items()))


def main():
    pathhop, library = sys.argv[1], sys.argv[2]
    figures_path = sys.argv[3] if len(sys.argv) > 3 else None
    here, there = peers.two_volumes("pathhop-sweep-", "fault sweep")
    runs, violations, unfired, fired_by_call = 0, [], [], {}
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for stop in (True, False):
            args = ["/J", "/S", "/M"] + ([] if stop else ["/E"]) + ["N:\\NEW"]
            found, _, calls = run(pathhop, library, here, there, args, {})
            violations += ["no fault, %s: %s" % (" ".join(args), v) for v in found]
            total = sum(calls.values())
            if total == 0:
                violations.append("no fault, %s: no calls counted" % " ".join(args))
            faults = {(k, name): pool.submit(run, pathhop, library, here, there, args,
                                             {"FAULT_AT": str(k), "FAULT_ERRNO": name})
                      for k in range(1, total + 1) for name in ERRNOS}
            for (k, name), result in faults.items():
                found, fired, _ = result.result()
                runs += 1
                where = "call %d %s, %s" % (k, name, " ".join(args))
                violations += ["%s: %s" % (where, v) for v in found]
                if not fired:
                    unfired.append(where)
                for call in fired:
                    fired_by_call[call] = fired_by_call.get(call, 0) + 1
            print("%s: %d file-system calls (%s), each failed in turn"
                  % (" ".join(args), total, tally(calls)))
    os.rmdir(here)
    os.rmdir(there)
    for v in violations[:40]:
        print("VIOLATION", v)
    for u in unfired[:40]:
        print("FAULT DID NOT FIRE", u)
    fired = sum(fired_by_call.values())
    print("fault sweep: %d runs, %d faults fired (%s), %d did not fire, %d violations"
          % (runs, fired, tally(fired_by_call), len(unfired), len(violations)))
    if figures_path:
        with open(figures_path, "w") as f:
            json.dump([
                {"check": "Fault sweep (each file-system call failed in turn)",
                 "tried": runs, "tried_unit": "runs",
                 "failed": len(violations), "failed_unit": "violations",
                 "note": "volumes %s and %s" % (peers.describe(os.path.dirname(here)),
                                                peers.describe(os.path.dirname(there))),
                 "how": HOW},
                {"check": "Fault sweep: the requested fault fired",
                 "tried": runs, "tried_unit": "faults requested",
                 "failed": len(unfired), "failed_unit": "did not fire",
                 "note": "faults fired by call: " + tally(fired_by_call)},
            ], f, indent=1)
    sys.exit(1 if violations or unfired else 0)


HOW = """a representative `/J /S /M` run (JAM and Squish areas, some on a
second volume, one base without its .JLR, one in lower case on disk and so
found through the directory listings) is run once to count its file-system
calls (open, read, pread, write, pwrite, fsync, ftruncate, rename, renameat2,
link, linkat, unlink, unlinkat, copy_file_range, sendfile, sync_file_range, close,
opendir, readdir, stat, lstat, fstat, fstatat, fcntl, lseek, readlink,
symlink, fchmod, fchown, futimens, flistxattr, fgetxattr, fsetxattr), then
again once for every call k, with call k failing with EIO, ENOSPC and
EACCES in turn, with and without /E (`tests/reliability/fault_sweep.py`,
the library `tests/reliability/fault_inject.c`, which records whether the
fault fired).
After each run: the fault fired; every base file exists exactly once,
complete, at its old or its new place; keelpost.cfg is as before or names,
for every area, where its files now are; the run log ends in a complete
line unless the run was a runtime abort; exit code 0 only when that is
so, and any other exit code only with keelpost.cfg and every base as they
were (once the next run has recovered a journal left behind)."""


main()
