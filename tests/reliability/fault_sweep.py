"""Fails the k-th file-system call of a representative /M run, for every k,
with and without /E and for several errnos, and checks after every run that
no base was lost and keelpost.cfg names where every base is.

Usage: fault_sweep.py PATHHOP FAULT_LIBRARY [FIGURES.json]"""

import json
import os
import subprocess
import sys
import tempfile

from scenario import Scenario

ERRNOS = ("EIO", "ENOSPC", "EACCES")


def run(pathhop, library, work, shm, args, fault_env):
    scn = Scenario(tempfile.mkdtemp(dir=work), tempfile.mkdtemp(dir=shm))
    env = scn.env()
    env.update(fault_env)
    env["LD_PRELOAD"] = library
    proc = subprocess.run([pathhop] + args, cwd=scn.run_dir, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return scn, proc


def main():
    pathhop, library = sys.argv[1], sys.argv[2]
    figures_path = sys.argv[3] if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="pathhop-sweep-")
    shm = tempfile.mkdtemp(prefix="pathhop-sweep-", dir="/dev/shm") \
        if os.path.isdir("/dev/shm") else work
    runs, violations = 0, []
    for stop in (True, False):
        args = ["/J", "/S", "/M"] + ([] if stop else ["/E"]) + ["N:\\NEW"]
        count_file = os.path.join(work, "count")
        scn, proc = run(pathhop, library, work, shm, args, {"FAULT_COUNT_FILE": count_file})
        calls = int(open(count_file).read())
        for v in scn.check(proc.returncode, proc.stderr, stop):
            violations.append("no fault, %s: %s" % (" ".join(args), v))
        scn.remove()
        for k in range(1, calls + 1):
            for name in ERRNOS:
                scn, proc = run(pathhop, library, work, shm, args,
                                {"FAULT_AT": str(k), "FAULT_ERRNO": name})
                runs += 1
                for v in scn.check(proc.returncode, proc.stderr, stop):
                    violations.append("call %d %s, %s: %s" % (k, name, " ".join(args), v))
                scn.remove()
        print("%s: %d file-system calls, each failed in turn" % (" ".join(args), calls))
    for v in violations[:40]:
        print("VIOLATION", v)
    print("fault sweep: %d runs, %d violations" % (runs, len(violations)))
    if figures_path:
        with open(figures_path, "w") as f:
            json.dump({"fault_runs": runs, "fault_violations": len(violations)}, f)
    os.rmdir(work) if not os.listdir(work) else None
    sys.exit(1 if violations else 0)


main()
