"""Random setups of areas and base files, each previewed with pathhop-list
and then run with pathhop, and the check that the two agree: the preview
exits 0 (or 3, bases left at their old place without /M) exactly when the
run exits 0 without a put-back, its count of
changing areas is the run's, and each problem it names is met by the run.
The Linux build: drives map through PATHHOP_DRIVE_X."""

import os
import random
import re
import shutil
import subprocess
import tempfile

from keelcfg import JAM, SQUISH, area, config

EXTENSIONS = {JAM: (".JHR", ".JDX", ".JDT", ".JLR"), SQUISH: (".SQI", ".SQD", ".SQL")}
NAMES = ("NET", "CHAT", "LOCAL")
DIRS = ("MSG", "SQ", "ECHO")


def make_setup(seed, other_volume=None):
    """A setup drawn from seed: the areas, the files and directories to
    make under the drives' roots m/ and n/, and pathhop's arguments. With
    other_volume the new directory may lie there, across volumes."""
    rnd = random.Random(seed)
    areas, files = [], []
    for i in range(rnd.randint(1, 5)):
        base_type = rnd.choice((JAM, JAM, SQUISH, SQUISH, 0))
        name, folder = rnd.choice(NAMES), rnd.choice(DIRS)
        drive = "m"
        stored = "M:\\%s\\%s" % (folder, name)
        if rnd.random() < 0.1:
            drive, folder = "n", "NEW"  # a base at its new place already
            stored = "N:\\NEW\\%s" % name
        if areas and rnd.random() < 0.15:
            # A base listed twice, perhaps in another spelling.
            stored = rnd.choice(areas)[1]
            stored = stored.lower() if rnd.random() < 0.5 else stored
            base_type = next(a[2] for a in areas if a[1].lower() == stored.lower())
        areas.append(("AREA%d" % i, stored, base_type))
        if base_type == 0 or rnd.random() < 0.1:
            continue
        lower = rnd.random() < 0.3
        for ext in EXTENSIONS[base_type]:
            if rnd.random() < 0.12:
                continue  # a missing file
            base = name + ext
            files.append("%s/%s/%s" % (drive, folder, base.lower() if lower else base))
    new_dir = rnd.random() >= 0.12
    if new_dir:
        files.append("n/NEW/")
        for _ in range(rnd.choice((0, 0, 0, 1, 2))):
            base_type = rnd.choice((JAM, SQUISH))
            taken = "n/NEW/%s%s" % (rnd.choice(NAMES), rnd.choice(EXTENSIONS[base_type]))
            files.append(taken[:6] + taken[6:].lower() if rnd.random() < 0.5 else taken)
    args = [o for o, p in (("/J", 0.7), ("/S", 0.7), ("/M", 0.8), ("/E", 0.5))
            if rnd.random() < p]
    if "/J" not in args and "/S" not in args:
        args.insert(0, rnd.choice(("/J", "/S")))
    args.append("N:\\NEW")
    across = other_volume is not None and rnd.random() < 0.5
    return areas, files, args, across


def build(where, areas, files, drive_n):
    """Writes keelpost.cfg and the files into the scratch directory where;
    drive N: is drive_n."""
    with open(os.path.join(where, "keelpost.cfg"), "wb") as f:
        f.write(config([area(n, p, t) for n, p, t in areas]))
    os.makedirs(os.path.join(where, "m"), exist_ok=True)
    os.makedirs(drive_n, exist_ok=True)
    for name in files:
        root = drive_n if name.startswith("n/") else os.path.join(where, "m")
        local = os.path.join(root, name[2:])
        os.makedirs(local if name.endswith("/") else os.path.dirname(local), exist_ok=True)
        if not name.endswith("/") and not os.path.exists(local):
            with open(local, "wb") as f:
                f.write(name.encode() * 3)


# What the run reports for each kind of problem the preview names: the
# start of its line for a file of the area.
MEETS = [
    ("new base path is too long", "*** Error! New base path is too long:"),
    ("same new base as", "Error: File exists. Cannot move "),
    ("destination file already there", "Error: File exists. Cannot move "),
    ("directory", "Error: Path not found. Cannot move "),
    ("not found", "Error: File not found. Cannot move "),
    ("base listed twice", "Error: File not found. Cannot move "),
    ("not a plain file", "Error: Access denied. Cannot move "),
    ("cannot look for programs using the bases", "*** Cannot look for programs using the bases: "),
    ("", "Cannot move "),
]
AREA_LINE = re.compile(r"^(\S+) +(\S+) -> (\S+)(?:  \*\*\* (.*?))?(?:  note: .*)?$")


def problems_of(preview_out):
    """(area, old path, problem) for each problem of an area line."""
    found = []
    for line in preview_out.splitlines():
        m = AREA_LINE.match(line)
        if m and m.group(4):
            found += [(m.group(1), m.group(2), p) for p in m.group(4).split("; ")]
    return found


def disagreement(preview_rc, preview_out, run_rc, run_out):
    """What the preview got wrong about the run, or None."""
    put_back = " path restored." in run_out or " moved back." in run_out
    # 3: the run goes through, leaving bases at their old place (no /M).
    if (preview_rc in (0, 3)) != (run_rc == 0 and not put_back):
        return "the preview exits %d, the run %d%s" % (
            preview_rc, run_rc, " with a put-back" if put_back else "")
    counted = re.search(r"^(\d+) areas? would change", preview_out, re.M)
    changed = re.search(r"^(\d+) areas changed\.", run_out, re.M)
    expected = int(changed.group(1)) if changed and run_rc == 0 else 0
    if counted is None or int(counted.group(1)) != expected:
        return "the preview counts %s changing areas, the run %d" % (
            counted.group(1) if counted else "no", expected)
    for name, old, problem in problems_of(preview_out):
        start = next(line for kind, line in MEETS if kind in problem)
        met = start in run_out if start.startswith("***") else start + old + "." in run_out
        if not met:
            return "%s: the run does not meet %r (no %r)" % (name, problem, start + old)
    return None


def try_setup(seed, list_cmd, run_cmd, other_volume=None):
    """Previews and runs the setup of seed; gives what disagreed, with the
    setup and both outputs, or None."""
    areas, files, args, across = make_setup(seed, other_volume)
    where = tempfile.mkdtemp(prefix="pathhop-preview-")
    drive_n = tempfile.mkdtemp(prefix="pathhop-n-", dir=other_volume) if across else \
        os.path.join(where, "n")
    try:
        build(where, areas, files, drive_n)
        env = dict(os.environ, PATHHOP_DRIVE_M=os.path.join(where, "m"), PATHHOP_DRIVE_N=drive_n,
                   WINEPREFIX=os.path.join(where, "no-prefix"))
        preview = subprocess.run(list_cmd + args, cwd=where, env=env, capture_output=True,
                                 stdin=subprocess.DEVNULL, timeout=60)
        run = subprocess.run(run_cmd + args, cwd=where, env=env, capture_output=True,
                             input=b"\n", timeout=60)
        preview_out = preview.stdout.decode("latin-1").replace("\r\n", "\n")
        run_out = run.stdout.decode("latin-1").replace("\r\n", "\n")
        wrong = disagreement(preview.returncode, preview_out, run.returncode, run_out)
        if wrong is None:
            return None
        return "seed %d%s: %s\nareas %r\nfiles %r\nargs %r\n--- preview\n%s--- run\n%s" % (
            seed, " (across volumes)" if across else "", wrong, areas, files, args,
            preview_out, run_out)
    finally:
        shutil.rmtree(where, True)
        if across:
            shutil.rmtree(drive_n, True)
