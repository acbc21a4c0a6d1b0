"""Kills /M runs across volumes with SIGKILL at seeded random moments and
checks that no base file content is lost; then reruns the same command
with /E and checks that it converges.

Usage: crash_test.py PATHHOP [KILLS] [FIGURES.json]"""

import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from scenario import JAM, SQUISH, Scenario

# Every base on drive S: (/dev/shm), moved to N:\NEW on the work volume.
AREAS = [("A%d" % i, "S", "SHM", "BASE%d" % i, JAM if i % 2 else SQUISH, ())
         for i in range(6)]
ARGS = ["/J", "/S", "/M", "/E", "N:\\NEW"]
FILE_SIZE = 2 << 20


def start(pathhop, scn):
    return subprocess.Popen([pathhop] + ARGS, cwd=scn.run_dir, env=scn.env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def main():
    pathhop = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    figures_path = sys.argv[3] if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="pathhop-crash-")
    shm = tempfile.mkdtemp(prefix="pathhop-crash-", dir="/dev/shm")
    if os.stat(work).st_dev == os.stat(shm).st_dev:
        print("crash test skipped: /dev/shm is on the work directory's volume")
        return

    def scenario():
        return Scenario(tempfile.mkdtemp(dir=work), tempfile.mkdtemp(dir=shm), FILE_SIZE, AREAS)

    scn = scenario()
    began = time.monotonic()
    start(pathhop, scn).communicate()
    whole = time.monotonic() - began
    scn.remove()

    rng = random.Random(20261222)
    lost, violations, unconverged, midway = 0, [], 0, 0
    for n in range(kills):
        scn = scenario()
        proc = start(pathhop, scn)
        time.sleep(rng.uniform(0, whole))
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
        # A crash may leave a file complete under both names; only loss counts.
        problems, places = scn.check_files(allow_twice=True)
        if any(p != {"old"} for p in places.values()) or scn.temporaries():
            midway += 1
        lost += len(problems)
        violations += ["kill %d: %s" % (n, p) for p in problems]
        rerun = start(pathhop, scn)
        out, err = rerun.communicate()
        after = scn.check(rerun.returncode, err, False, allow_twice=True)
        _, places = scn.check_files(allow_twice=True)
        for i, place in places.items():
            if "new" not in place and b"Cannot move" not in out:
                after.append("%s not in the new place and not reported" % AREAS[i][0])
        if rerun.returncode != 0 or after:
            unconverged += 1
            violations += ["rerun after kill %d: %s" % (n, p) for p in after]
        if after and os.environ.get("CRASH_KEEP"):
            print(out.decode("latin-1"))
            print(scn.work, scn.roots)
            sys.exit(2)
        scn.remove()
    os.rmdir(work)
    os.rmdir(shm)
    for v in violations[:40]:
        print("VIOLATION", v)
    print("crash test: %d kills (run of %.2f s, %d of them while bases were moving), "
          "%d files lost, %d reruns not converged" % (kills, whole, midway, lost, unconverged))
    if figures_path:
        with open(figures_path, "w") as f:
            json.dump({"kills": kills, "kills_midway": midway, "files_lost": lost,
                       "unconverged": unconverged}, f)
    sys.exit(1 if violations else 0)


main()
