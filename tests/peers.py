"""What a test needs beyond the program under test: a second volume, a
privilege or a peer program. With PATHHOP_REQUIRE_PEERS=1 (the test
command sets it) a test that lacks one fails, saying what is missing;
run by hand without it, the test skips and says why."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def required():
    return os.environ.get("PATHHOP_REQUIRE_PEERS") == "1"


def lacking(why):
    """Ends the running unittest case: a failure when peers are required,
    a skip otherwise."""
    if required():
        raise AssertionError("missing: " + why)
    raise unittest.SkipTest(why)


def lacking_in_script(name, why):
    """Ends a test script that cannot run: exit status 1 when peers are
    required, else 77, which ctest shows as a skip."""
    print("%s %s: %s" % (name, "FAILED, missing" if required() else "skipped", why))
    sys.exit(1 if required() else 77)


def run_suite(suite):
    """Runs a unittest suite; under PATHHOP_REQUIRE_PEERS=1 a case that
    skipped fails the run as well. Gives the exit status."""
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if required() and result.skipped:
        for case, why in result.skipped:
            print("SKIPPED, which PATHHOP_REQUIRE_PEERS=1 forbids: %s: %s" % (case.id(), why))
        return 1
    return 0 if result.wasSuccessful() else 1


def describe(path):
    """path with the type and number of its volume."""
    dev = os.stat(path).st_dev
    kind = "?"
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[2] == "%d:%d" % (os.major(dev), os.minor(dev)):
                kind = fields[fields.index("-") + 1]
    return "%s (%s, device %d:%d)" % (path, kind, os.major(dev), os.minor(dev))


def _candidates():
    """Where a second volume is looked for: /dev/shm, the directory the test
    runs in (the build directory under ctest) and the source tree."""
    seen, found = set(), []
    for place in ("/dev/shm", os.getcwd(), SOURCE_DIR):
        real = os.path.realpath(place)
        if real not in seen and os.path.isdir(real) and os.access(real, os.W_OK | os.X_OK):
            seen.add(real)
            found.append(real)
    return found


def other_volume(near, prefix):
    """A new scratch directory on a volume other than near's, or None; says
    which two volumes it pairs. The caller removes it."""
    dev = os.stat(near).st_dev
    for place in _candidates():
        if os.stat(place).st_dev != dev:
            made = tempfile.mkdtemp(prefix=prefix, dir=place)
            print("volumes: %s and %s" % (describe(near), describe(made)), file=sys.stderr)
            return made
    return None


def no_other_volume(near):
    """What is missing when other_volume finds nothing."""
    return ("a second volume: %s all lie on the volume of %s; put TMPDIR, the build "
            "directory or the source tree on a volume other than /dev/shm's"
            % (", ".join(_candidates()), describe(near)))


def other_volume_or_lacking(near, prefix):
    """other_volume for a unittest case, which lacks it when there is none."""
    made = other_volume(near, prefix)
    if made is None:
        lacking(no_other_volume(near))
    return made


def two_volumes(prefix, script):
    """Scratch directories on two volumes for a test script: one under
    TMPDIR, one elsewhere. The script ends when there is no second one."""
    here = tempfile.mkdtemp(prefix=prefix)
    there = other_volume(here, prefix)
    if there is None:
        why = no_other_volume(here)
        os.rmdir(here)
        lacking_in_script(script, why)
    return here, there


def file_system_tried(name, how, runs=1):
    """Counts runs of pathhop (or recoveries) with bases on file system
    name, for the reliability figures' row of that file system; called
    once a case's checks have passed."""
    figures = os.environ.get("PATHHOP_FIGURES")
    if not figures:
        return
    path = os.path.join(figures, "file_system_%s.json" % re.sub(r"\W+", "_", name).strip("_"))
    os.makedirs(figures, exist_ok=True)
    row = {"check": "Bases on %s" % name, "tried": 0, "tried_unit": "runs and recoveries",
           "failed": 0, "failed_unit": "promises broken", "how": how}
    if os.path.exists(path):
        with open(path) as f:
            row = json.load(f)
    row["tried"] += runs
    with open(path, "w") as f:
        json.dump(row, f)


def loop_volume(case, prefix, kind, mkfs, size):
    """A new, empty file system of kind, made by the command mkfs (the
    image's name follows it) on a loop device of size bytes, mounted for
    the unittest case (which lacks it when it cannot be made) and
    unmounted after it. Gives its root."""
    made = tempfile.mkdtemp(prefix=prefix)
    case.addCleanup(shutil.rmtree, made, True)
    image, root = os.path.join(made, kind + ".img"), os.path.join(made, "root")
    os.mkdir(root)
    with open(image, "wb") as f:
        f.truncate(size)
    for command in (mkfs + [image], ["mount", "-o", "loop", image, root]):
        try:
            done = subprocess.run(command, capture_output=True, text=True)
        except OSError as e:
            lacking("a %s file system on a loop device: %s: %s" % (kind, command[0], e))
        if done.returncode != 0:
            lacking("a %s file system on a loop device: %s: %s"
                    % (kind, " ".join(command[:2]), done.stderr.strip()))
    case.addCleanup(subprocess.run, ["umount", root], check=True)
    print("volume: %s" % describe(root), file=sys.stderr)
    return root


def btrfs_volume(case, prefix):
    """A btrfs loop_volume."""
    return loop_volume(case, prefix, "btrfs", ["mkfs.btrfs", "-q"], 128 << 20)


def ext4_volume(case, prefix):
    """An ext4 loop_volume: ext4 gives a freed inode number out again."""
    return loop_volume(case, prefix, "ext4", ["mkfs.ext4", "-q", "-F", "-I", "256"], 64 << 20)
