"""Benchmarks pathhop against mv and against a system-call floor, each
contender run several times in alternation, and prints a table of medians
(with min and max) and ratios. The floor of a same-volume move is
bench/floor.cc's move: the system calls that every promise needs (the
journal, the base locks, the look in /proc, the renames with their look,
the lines, the table written back), with no planning or lookup; across
volumes (workloads 4 and 6) the same floor copies each file to a temporary
name, flushes each window by one syncfs, publishes without replacing,
flushes the directory and checks and removes each source. With
--write, the table goes to bench/results.md with the machine's core count
and file system.

Usage: bench.py PATHHOP FLOOR [--smoke] [--only N,...] [--write results.md]"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from keelcfg import JAM, area, config  # noqa: E402

PATHHOP, FLOOR = sys.argv[1], sys.argv[2]
SMOKE = "--smoke" in sys.argv
WRITE = sys.argv[sys.argv.index("--write") + 1] if "--write" in sys.argv else None
REPS = 1 if SMOKE else 5
ONLY = set(sys.argv[sys.argv.index("--only") + 1].split(",")) if "--only" in sys.argv else None
SCRATCH = tempfile.mkdtemp(prefix="pathhop-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
SHM = tempfile.mkdtemp(prefix="pathhop-bench-", dir="/dev/shm")
JAM_EXT = (".JHR", ".JDX", ".JDT", ".JLR")


def fresh(name):
    d = os.path.join(SCRATCH, name)
    shutil.rmtree(d, True)
    os.makedirs(d)
    return d


def write_config(run_dir, count, path_of):
    recs = [area("AREA%d" % i, path_of(i), JAM) for i in range(count)]
    with open(os.path.join(run_dir, "keelpost.cfg"), "wb") as f:
        f.write(config(recs))


def make_bases(directory, count, lower=False, size=64):
    os.makedirs(directory, exist_ok=True)
    data = b"m" * size
    for i in range(count):
        for ext in JAM_EXT:
            name = "B%d%s" % (i, ext)
            with open(os.path.join(directory, name.lower() if lower else name), "wb") as f:
                f.write(data)


def timed(cmd, cwd, env=None, stdin=b"\n", status=0):
    began = time.perf_counter()
    proc = subprocess.run(cmd, cwd=cwd, env=env, input=stdin, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - began
    if proc.returncode != status:
        raise SystemExit("%s failed: %s" % (cmd[0], proc.stderr.decode()[-500:]))
    return elapsed


def peak_kib(cmd, cwd, env=None):
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, env=env, input=b"\n",
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(proc.stderr.decode().strip().splitlines()[-1])


def syscalls(cmd, cwd, env=None, stdin=b"\n"):
    """Total system calls and renames (strace -c -f)."""
    out = os.path.join(SCRATCH, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out] + cmd, cwd=cwd, env=env, input=stdin,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = renames = 0
    for line in open(out):
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
        if m:
            if m.group(2) == "total":
                total = int(m.group(1))
            elif m.group(2).startswith("rename"):
                renames += int(m.group(1))
    return total, renames


def alternate(contenders):
    """contenders: name -> (prepare, run) where prepare gives the run's
    arguments; runs each REPS times in alternation, setup untimed. The
    setup's writes reach the disk before each run, so that no run pays
    for the flushing of the files that the one before it removed and
    made."""
    times = {name: [] for name in contenders}
    for _ in range(REPS):
        for name, (prepare, run) in contenders.items():
            args = prepare()
            os.sync()
            times[name].append(run(args))
    return times


def summary(samples):
    return statistics.median(samples), min(samples), max(samples)


rows = []


def report(workload, times, base=None, note=""):
    for name, samples in times.items():
        med, lo, hi = summary(samples)
        ratio = ""
        if base and name != base:
            ratio = "%.2f" % (med / statistics.median(times[base]))
        rows.append((workload, name, "%.3f" % med, "%.3f" % lo, "%.3f" % hi, ratio, note))
        note = ""


def drive_env(**drives):
    env = dict(os.environ)
    for letter, root in drives.items():
        env["PATHHOP_DRIVE_" + letter] = root
    return env


def rewrite_only(count):
    def prepare():
        d = fresh("rewrite")
        write_config(d, count, lambda i: "C:\\OLD\\B%d" % i)
        return d
    times = alternate({
        "pathhop /J": (prepare, lambda d: timed([PATHHOP, "/J", "D:\\NEW"], d)),
        "floor": (prepare, lambda d: timed([FLOOR], d)),
    })
    d = prepare()
    memory = peak_kib([PATHHOP, "/J", "D:\\NEW"], d)
    d = prepare()
    total, _ = syscalls([PATHHOP, "/J", "D:\\NEW"], d)
    d = prepare()
    floor_total, _ = syscalls([FLOOR], d)
    report("1. rewrite only, %d areas" % count, times, "floor",
           "peak %d KiB; %.2f system calls per area (floor %.2f)"
           % (memory, total / count, floor_total / count))


def same_volume_setup(name, count, lower=False):
    """The prepare and run of a same-volume move of count JAM areas from
    C:\\MSG to D:\\NEW, in the scratch directory name."""
    def prepare():
        d = fresh(name)
        make_bases(os.path.join(d, "c", "MSG"), count, lower)
        os.makedirs(os.path.join(d, "d", "NEW"))
        write_config(d, count, lambda i: "C:\\MSG\\B%d" % i)
        return d

    def run(d):
        return timed([PATHHOP, "/J", "/M", "D:\\NEW"], d, same_volume_env(d))
    return prepare, run


def same_volume_env(d):
    return drive_env(C=os.path.join(d, "c"), D=os.path.join(d, "d"))


def same_volume(count, lower=False, label="2. same-volume move"):
    prepare, run_pathhop = same_volume_setup("move", count, lower)

    def mv_command(d):
        src = os.path.join(d, "c", "MSG")
        names = "\0".join(os.path.join(src, n) for n in sorted(os.listdir(src))).encode()
        return ["sh", "-c", "xargs -0 -n 100000 mv -t %s" % os.path.join(d, "d", "NEW")], names

    def run_mv(d):
        cmd, names = mv_command(d)
        return timed(cmd, d, stdin=names)

    def run_floor(d):
        return timed([FLOOR, "move", os.path.join(d, "c", "MSG"), os.path.join(d, "d", "NEW"),
                      str(count)], d)

    contenders = {"pathhop /J /M": (prepare, run_pathhop), "mv -t": (prepare, run_mv)}
    if not lower:
        contenders["floor move"] = (prepare, run_floor)
    times = alternate(contenders)
    d = prepare()
    total, renames = syscalls([PATHHOP, "/J", "/M", "D:\\NEW"], d, same_volume_env(d))
    d = prepare()
    cmd, names = mv_command(d)
    mv_total, _ = syscalls(cmd, d, stdin=names)
    d = prepare()
    table_kib = os.path.getsize(os.path.join(d, "keelpost.cfg")) >> 10
    memory = peak_kib([PATHHOP, "/J", "/M", "D:\\NEW"], d, same_volume_env(d))
    report("%s, %d areas (%d files)%s" % (label, count, 4 * count,
                                          ", lower-case files" if lower else ""),
           times, "mv -t", "%d renames for %d files; %.2f system calls per file (mv -t: %.2f); "
           "peak %d KiB for a %d KiB keelpost.cfg"
           % (renames, 4 * count, total / (4 * count), mv_total / (4 * count), memory,
              table_kib))
    return statistics.median(times["pathhop /J /M"])


def across_volumes(total_bytes):
    per_file = 8 << 20
    count = max(1, total_bytes // (per_file * 4))

    def prepare():
        d = fresh("across")
        src = os.path.join(SHM, "across")
        shutil.rmtree(src, True)
        make_bases(os.path.join(src, "MSG"), count, size=per_file)
        os.makedirs(os.path.join(d, "d", "NEW"))
        write_config(d, count, lambda i: "C:\\MSG\\B%d" % i)
        subprocess.run(["sync"])
        return d

    def run_pathhop(d):
        return timed([PATHHOP, "/J", "/M", "D:\\NEW"], d,
                     drive_env(C=os.path.join(SHM, "across"), D=os.path.join(d, "d")))

    def run_mv(d):
        src = os.path.join(SHM, "across", "MSG")
        return timed(["sh", "-c", "mv %s/* %s && sync" % (src, os.path.join(d, "d", "NEW"))], d)

    def run_floor(d):
        return timed([FLOOR, "move", os.path.join(SHM, "across", "MSG"),
                      os.path.join(d, "d", "NEW"), str(count)], d)

    times = alternate({"pathhop /J /M": (prepare, run_pathhop), "mv + sync": (prepare, run_mv),
                       "floor move": (prepare, run_floor)})
    d = prepare()
    memory = peak_kib([PATHHOP, "/J", "/M", "D:\\NEW"], d,
                      drive_env(C=os.path.join(SHM, "across"), D=os.path.join(d, "d")))
    report("4. across volumes, %d MiB from /dev/shm" % (count * 4 * per_file >> 20), times,
           "mv + sync", "peak %d KiB" % memory)


def small_across(count, size=4096):
    """Many small bases moved to a new disk: the copies are flushed before
    the sources go, so the cost is in the flushes."""
    def prepare():
        d = fresh("small")
        src = os.path.join(SHM, "small")
        shutil.rmtree(src, True)
        make_bases(os.path.join(src, "MSG"), count, size=size)
        os.makedirs(os.path.join(d, "d", "NEW"))
        write_config(d, count, lambda i: "C:\\MSG\\B%d" % i)
        subprocess.run(["sync"])
        return d

    def env_of(d):
        return drive_env(C=os.path.join(SHM, "small"), D=os.path.join(d, "d"))

    def run_pathhop(d):
        return timed([PATHHOP, "/J", "/M", "D:\\NEW"], d, env_of(d))

    def run_mv(d):
        src = os.path.join(SHM, "small", "MSG")
        return timed(["sh", "-c", "cd %s && mv -t %s -- * && sync" % (src, os.path.join(d, "d", "NEW"))], d)

    def run_floor(d):
        return timed([FLOOR, "move", os.path.join(SHM, "small", "MSG"),
                      os.path.join(d, "d", "NEW"), str(count)], d)

    times = alternate({"pathhop /J /M": (prepare, run_pathhop), "mv -t + sync": (prepare, run_mv),
                       "floor move": (prepare, run_floor)})
    d = prepare()
    memory = peak_kib([PATHHOP, "/J", "/M", "D:\\NEW"], d, env_of(d))
    report("6. across volumes, %d areas of %d-byte files from /dev/shm (%d files)"
           % (count, size, 4 * count), times, "mv -t + sync", "peak %d KiB" % memory)


def wanted(n):
    return ONLY is None or str(n) in ONLY


def in_use_check(count, held=2000):
    """The look for other processes' open files before each area's move:
    the same-volume move of count areas, as the machine is and with a
    helper process holding held more open files, which every look reads."""
    prepare, run = same_volume_setup("in-use", count)

    idle = alternate({"pathhop /J /M": (prepare, run)})
    holder_dir = fresh("in-use-holder")
    holder = subprocess.Popen(
        [sys.executable, "-c", "import os, sys\n"
         "files = [open(os.path.join(sys.argv[1], str(i)), 'w') for i in range(%d)]\n"
         "sys.stdin.read()" % held, holder_dir], stdin=subprocess.PIPE)
    try:
        loaded = alternate({"pathhop /J /M, %d files open elsewhere" % held: (prepare, run)})
    finally:
        holder.stdin.close()
        holder.wait()
    per_area = [statistics.median(t) / count * 1e3 for t in (idle["pathhop /J /M"],
                                                              list(loaded.values())[0])]
    report("7. in-use check, same-volume move, %d areas" % count, idle, None,
           "%.2f ms per area" % per_area[0])
    report("7. in-use check, same-volume move, %d areas" % count, loaded, None,
           "%.2f ms per area" % per_area[1])


def idle_processes(count):
    """count idle processes, each a sleep, which every look in /proc reads;
    gives a function that ends them."""
    procs = [subprocess.Popen(["sleep", "100000"]) for _ in range(count)]

    def end():
        for proc in procs:
            proc.kill()
        for proc in procs:
            proc.wait()
    return end


def in_use_processes(count, crowds=(0, 500, 2000)):
    """The look in /proc against the number of processes on the machine:
    the same-volume move of count areas with more idle processes started."""
    prepare, run = same_volume_setup("in-use-crowd", count)

    for crowd in crowds:
        end = idle_processes(crowd)
        try:
            processes = sum(1 for n in os.listdir("/proc") if n.isdigit())
            times = alternate({"pathhop /J /M, %d idle processes started" % crowd:
                               (prepare, run)})
        finally:
            end()
        report("8. in-use look against processes, same-volume move, %d areas" % count, times,
               None, "%.3f ms per area; %d processes on the machine"
               % (statistics.median(list(times.values())[0]) / count * 1e3, processes))


def largest_table(count=65535):
    """Peak resident memory of /J /M on one volume with the largest table,
    against the size of its keelpost.cfg: what the run holds beyond the
    table itself, per area."""
    prepare, _ = same_volume_setup("largest", count)
    d = prepare()
    table_kib = os.path.getsize(os.path.join(d, "keelpost.cfg")) >> 10
    memory = peak_kib([PATHHOP, "/J", "/M", "D:\\NEW"], d, same_volume_env(d))
    rows.append(("10. largest table, %d areas (%d files), one volume" % (count, 4 * count),
                 "pathhop /J /M", "", "", "", "",
                 "peak %d KiB for a %d KiB keelpost.cfg: %d bytes per area beyond the table"
                 % (memory, table_kib, ((memory - table_kib) << 10) // count)))


def way_back(count, size=4096):
    """A run stopped after its last area, across volumes: every area moved
    to the new disk goes back. The last area lacks a file, so that the run
    stops on error there and moves every base back; against mv and sync of
    the same files out and back."""
    def prepare():
        d = fresh("back")
        src = os.path.join(SHM, "back")
        shutil.rmtree(src, True)
        make_bases(os.path.join(src, "MSG"), count, size=size)
        os.remove(os.path.join(src, "MSG", "B%d.JLR" % (count - 1)))
        os.makedirs(os.path.join(d, "d", "NEW"))
        write_config(d, count, lambda i: "C:\\MSG\\B%d" % i)
        subprocess.run(["sync"])
        return d

    def run_pathhop(d):
        return timed([PATHHOP, "/J", "/M", "D:\\NEW"], d,
                     drive_env(C=os.path.join(SHM, "back"), D=os.path.join(d, "d")), status=4)

    def run_mv(d):
        src = os.path.join(SHM, "back", "MSG")
        new = os.path.join(d, "d", "NEW")
        return timed(["sh", "-c", "cd %s && mv -t %s -- * && sync && cd %s && mv -t %s -- * && sync"
                      % (src, new, new, src)], d)

    times = alternate({"pathhop /J /M": (prepare, run_pathhop),
                       "mv -t + sync, out and back": (prepare, run_mv)})
    report("9. way back: stopped after the last area, across volumes, %d areas of %d-byte "
           "files from /dev/shm (%d files)" % (count, size, 4 * count - 1), times,
           "mv -t + sync, out and back")


def main():
    try:
        if SMOKE:
            rewrite_only(100)
            same_volume(50)
            same_volume(50, lower=True, label="3. letter case")
            across_volumes(4 * (8 << 20))
            small_across(50)
            in_use_check(50, held=200)
            in_use_processes(50, crowds=(0, 20))
            way_back(20)
            largest_table(100)
        else:
            if wanted(1):
                rewrite_only(65535)
            if wanted(2) or wanted(3):
                base = same_volume(10000)
                case = same_volume(10000, lower=True, label="3. letter case")
                rows.append(("3. letter case against 2.", "", "", "", "", "%.2f" % (case / base),
                             ""))
            if wanted(4):
                across_volumes(1 << 30)
            if wanted(5):
                per_area = []
                for count in (1000, 10000, 50000):
                    t = same_volume(count, label="5. scaling")
                    per_area.append("%d areas: %.1f us per area" % (count, t / count * 1e6))
                rows.append(("5. scaling, time per area", "", "", "", "", "", "; ".join(per_area)))
            if wanted(6):
                small_across(10000)
            if wanted(7):
                in_use_check(10000)
            if wanted(8):
                in_use_processes(10000)
            if wanted(9):
                way_back(10000)
            if wanted(10):
                largest_table()
    finally:
        shutil.rmtree(SCRATCH, True)
        shutil.rmtree(SHM, True)
    table = ["| workload | contender | median s | min s | max s | ratio | notes |",
             "|---|---|---|---|---|---|---|"]
    table += ["| " + " | ".join(r) + " |" for r in rows]
    print("\n".join(table))
    if WRITE:
        fs = subprocess.run(["df", "-T", os.path.dirname(SCRATCH)], capture_output=True,
                            text=True).stdout.splitlines()[-1].split()[1]
        with open(WRITE, "w") as f:
            f.write("# Benchmark results\n\nMeasured by `bench/run.sh` on %s: %d cores, work "
                    "directory on %s, /dev/shm on tmpfs. %d runs of each contender in "
                    "alternation; ratio is pathhop's median over the other's.\n\n%s\n"
                    % (time.strftime("%Y-%m-%d"), os.cpu_count(), fs, REPS, "\n".join(table)))


main()
