"""Kills a representative /M run just before each of its file-system calls
in turn (the fault library's FAULT_KILL), with and without /E, then lets
the next run recover, and checks that every base is whole exactly once
where keelpost.cfg names it. Then kills runs at points in the middle of
their moves and fails each call of the recovering run in turn: whatever
the failed recovery leaves, the next run must finish it.

Usage: kill_sweep.py PATHHOP FAULT_LIBRARY [FIGURES.json]"""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

from scenario import NEW_PATH, Scenario  # puts tests/ on the path, for peers
from keelcfg import read_areas
import peers

WORKERS = min(8, os.cpu_count() or 1)
# A run that selects no area: it recovers, then has nothing to do.
RECOVER = [NEW_PATH]


def launch(pathhop, scn, args, env_extra):
    env = scn.env()
    env.update(env_extra)
    return subprocess.run([pathhop] + args, cwd=scn.run_dir, env=env, input=b"\r\n",
                          capture_output=True, timeout=60)


def calls_of(report):
    if not os.path.exists(report):
        return 0, False
    lines = open(report).read().splitlines()
    total = sum(int(l.split()[1]) for l in lines if l.startswith("calls "))
    return total, any(l.startswith("fired ") for l in lines)


def settled(scn):
    """What is wrong with the state of scn: a base lost, split, twice or
    not where keelpost.cfg names it, a temporary file or a journal left."""
    violations, places = scn.check_files()
    if os.path.exists(os.path.join(scn.run_dir, "areahop.jnl")):
        violations.append("areahop.jnl left")
    violations += ["temporary left: " + t for t in scn.temporaries()]
    with open(os.path.join(scn.run_dir, "keelpost.cfg"), "rb") as f:
        cfg = f.read()
    if len(cfg) != len(scn.cfg):
        return violations + ["keelpost.cfg changed its length"]
    stored = read_areas(cfg)
    for i, (name, drive, directory, base, fmt, missing) in enumerate(scn.areas):
        path = stored[i][3].decode("latin-1")
        old = "%s:\\%s\\%s" % (drive, directory.upper(), base.upper())
        named = {NEW_PATH + "\\" + base.upper(): "new", old: "old"}.get(path)
        if named is None:
            violations.append("%s: keelpost.cfg names %r" % (name, path))
        elif named not in places.get(i, {named}):
            violations.append("%s: keelpost.cfg names the %s place, files at %r"
                              % (name, named, sorted(places.get(i, ()))))
    return violations


def read_cfg(scn):
    with open(os.path.join(scn.run_dir, "keelpost.cfg"), "rb") as f:
        return f.read()


class Trials:
    def __init__(self, pathhop, library, here, there):
        self.pathhop, self.library, self.here, self.there = pathhop, library, here, there

    def scenario(self):
        return Scenario(tempfile.mkdtemp(dir=self.here), tempfile.mkdtemp(dir=self.there))

    def faulted(self, scn, args, extra):
        report = os.path.join(scn.work, "fault-report")
        if os.path.exists(report):
            os.remove(report)
        env = {"LD_PRELOAD": self.library, "FAULT_REPORT": report,
               "ASAN_OPTIONS": "verify_asan_link_order=0"}
        env.update(extra)
        proc = launch(self.pathhop, scn, args, env)
        total, fired = calls_of(report)
        return proc, total, fired

    def kill_then_recover(self, args, k, final_cfg):
        """Kills the run before call k; gives (killed, violations). A kill
        that leaves keelpost.cfg holding the run's new table (final_cfg, as
        the whole run writes it, when it changes any record) came after the
        commit record: the recovery finishes the run and keeps that table."""
        scn = self.scenario()
        try:
            proc, _, fired = self.faulted(scn, args, {"FAULT_AT": str(k), "FAULT_KILL": "1"})
            if not fired:
                return False, []
            if proc.returncode != -9:
                return True, ["call %d: exit %d, not killed" % (k, proc.returncode)]
            written = final_cfg != scn.cfg and read_cfg(scn) == final_cfg
            rec = launch(self.pathhop, scn, RECOVER, {})
            found = settled(scn)
            if written and read_cfg(scn) != final_cfg:
                found.append("keelpost.cfg held the run's new table, the recovery changed it")
            if rec.returncode != 0:
                found.append("recovery exit %d: %s" % (rec.returncode, rec.stdout[-300:]))
            return True, found
        finally:
            scn.remove()

    def recovery_calls(self, args, k):
        scn = self.scenario()
        try:
            self.faulted(scn, args, {"FAULT_AT": str(k), "FAULT_KILL": "1"})
            return self.faulted(scn, RECOVER, {})[1]
        finally:
            scn.remove()

    def fail_recovery(self, args, k, j):
        """Kills the run before call k, fails call j of the recovery, then
        recovers cleanly; gives (fired, violations)."""
        scn = self.scenario()
        try:
            self.faulted(scn, args, {"FAULT_AT": str(k), "FAULT_KILL": "1"})
            proc, _, fired = self.faulted(scn, RECOVER, {"FAULT_AT": str(j), "FAULT_ERRNO": "EIO"})
            found = []
            journal = os.path.exists(os.path.join(scn.run_dir, "areahop.jnl"))
            if b"Sanitizer" in proc.stderr:
                found.append("sanitizer: " + proc.stderr.decode("latin-1")[:300])
            if not journal:
                found += ["after the failed recovery (exit %d): %s" % (proc.returncode, v)
                          for v in settled(scn)]
            rec = launch(self.pathhop, scn, RECOVER, {})
            found += settled(scn)
            if rec.returncode != 0:
                found.append("second recovery exit %d" % rec.returncode)
            return fired, found
        finally:
            scn.remove()


def main():
    pathhop, library = sys.argv[1], sys.argv[2]
    figures_path = sys.argv[3] if len(sys.argv) > 3 else None
    here, there = peers.two_volumes("pathhop-kill-", "kill sweep")
    trials = Trials(pathhop, library, here, there)
    kills, violations = 0, []
    recoveries, unfired = 0, 0
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for stop in (True, False):
            args = ["/J", "/S", "/M"] + ([] if stop else ["/E"]) + [NEW_PATH]
            scn = trials.scenario()
            _, total, _ = trials.faulted(scn, args, {})
            final_cfg = read_cfg(scn)
            scn.remove()
            results = {k: pool.submit(trials.kill_then_recover, args, k, final_cfg)
                       for k in range(1, total + 1)}
            for k, result in results.items():
                killed, found = result.result()
                kills += killed
                violations += ["%s, kill at call %d: %s" % (" ".join(args), k, v) for v in found]
            # Kills in the middle of the moves, then each call of the
            # recovery failed in turn.
            for k in (total // 3, total // 2, 2 * total // 3):
                count = trials.recovery_calls(args, k)
                results = {j: pool.submit(trials.fail_recovery, args, k, j)
                           for j in range(1, count + 1)}
                for j, result in results.items():
                    fired, found = result.result()
                    recoveries += 1
                    unfired += not fired
                    violations += ["%s, kill at %d, recovery call %d failed: %s"
                                   % (" ".join(args), k, j, v) for v in found]
            print("%s: %d file-system calls, a kill before each" % (" ".join(args), total))
    os.rmdir(here)
    os.rmdir(there)
    for v in violations[:40]:
        print("VIOLATION", v)
    print("kill sweep: %d kills, %d recoveries with a failed call (%d faults did not fire), "
          "%d violations" % (kills, recoveries, unfired, len(violations)))
    if figures_path:
        with open(figures_path, "w") as f:
            json.dump([
                {"check": "Kill sweep (SIGKILL before each file-system call, then recovery)",
                 "tried": kills, "tried_unit": "kills",
                 "failed": len([v for v in violations if "recovery call" not in v]),
                 "failed_unit": "violations", "how": HOW},
                {"check": "Recovery with each of its calls failed in turn",
                 "tried": recoveries, "tried_unit": "failed recoveries",
                 "failed": len([v for v in violations if "recovery call" in v]) + unfired,
                 "failed_unit": "violations or faults that did not fire"},
            ], f, indent=1)
    sys.exit(1 if violations or unfired else 0)


HOW = """the representative `/J /S /M` run of the fault sweep is killed with
SIGKILL just before its k-th file-system call, for every k, with and
without /E (`tests/reliability/kill_sweep.py`, `FAULT_KILL` of the fault
library); a run that selects nothing then recovers, and must exit 0 with
every base file whole exactly once where keelpost.cfg names its area, no
temporary file and no areahop.jnl left, and keep the run's new table where
the kill left keelpost.cfg holding it. Runs killed a third, half and two
thirds of the way through then have each call of their recovery failed
with EIO in turn; a failed recovery that removed the journal must have
left that state already, and one more run must reach it."""


main()
