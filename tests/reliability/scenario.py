"""A representative /M setup for the reliability runs, and the check that
no base was lost and keelpost.cfg names where every base is.

Drive M: and the new directory N:\\NEW lie in the work directory, drive S:
in a directory on a second volume."""

import hashlib
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, ".."))
from keelcfg import JAM, SQUISH, area, config, read_areas  # noqa: E402

EXTENSIONS = {JAM: (".JHR", ".JDX", ".JDT", ".JLR"), SQUISH: (".SQI", ".SQD", ".SQL")}
NEW_PATH = "N:\\NEW"
# name, drive, directory and base as on disk, format, extensions missing on
# disk. The two bases on S: follow each other, so that their moves across
# volumes go in one batch. keelpost.cfg stores the directory and base in upper case: a base in
# lower case on disk (as Linux tossers write it) is found only through the
# directory listings, and keeps lower case at its new place.
AREAS = [
    ("ALPHA", "M", "MSG", "ALPHA", JAM, ()),
    ("BETA", "M", "MSG", "BETA", SQUISH, ()),
    ("GAMMA", "S", "SHM", "GAMMA", JAM, ()),
    ("DELTA", "S", "SHM", "DELTA", SQUISH, ()),
    ("ZETA", "M", "lower", "zeta", SQUISH, ()),
    ("ETA", "M", "MSG", "ETA", SQUISH, ()),
    ("EPSILON", "M", "MSG", "EPS", JAM, (".JLR",)),
]
# Names in N:\\NEW that somebody else's file holds: that area cannot follow.
TAKEN = ("ETA.SQD",)


def content(seed, size):
    """size bytes that only this seed gives."""
    block = hashlib.sha256(seed.encode()).digest()
    return (block * (size // len(block) + 1))[:size]


def drive_env(roots):
    """The environment with each drive letter mapped to its root."""
    env = dict(os.environ)
    for letter, root in roots.items():
        env["PATHHOP_DRIVE_" + letter] = root
    return env


def temporaries_under(roots):
    """Every temporary file of a move across volumes under the roots."""
    found = []
    for root in roots.values():
        for top, _, names in os.walk(root):
            found += [os.path.join(top, n) for n in names
                      if n.startswith(".pathhop-") and n.endswith(".tmp")]
    return found


class Scenario:
    def __init__(self, work, other, file_size=3000, areas=AREAS, taken=TAKEN):
        """Lays the setup out under work (and other, for drive S:)."""
        self.areas = areas
        self.work = work
        self.roots = {"M": os.path.join(work, "m"), "N": os.path.join(work, "n"),
                      "S": os.path.join(other, "s")}
        for root in self.roots.values():
            os.makedirs(root, exist_ok=True)
        os.makedirs(os.path.join(self.roots["N"], "NEW"), exist_ok=True)
        self.run_dir = os.path.join(work, "run")
        os.makedirs(self.run_dir, exist_ok=True)
        self.files = []  # (area index, old path, new path, digest)
        records = []
        for i, (name, drive, directory, base, fmt, missing) in enumerate(areas):
            records.append(area(name, "%s:\\%s\\%s" % (drive, directory.upper(), base.upper()),
                                fmt))
            os.makedirs(os.path.join(self.roots[drive], directory), exist_ok=True)
            for ext in EXTENSIONS[fmt]:
                if ext in missing:
                    continue
                on_disk = base + (ext.lower() if base.islower() else ext)
                old = os.path.join(self.roots[drive], directory, on_disk)
                new = os.path.join(self.roots["N"], "NEW", on_disk)
                content = self.content(name + ext, file_size)
                with open(old, "wb") as f:
                    f.write(content)
                self.files.append((i, old, new, hashlib.sha256(content).digest()))
        self.foreign = []  # (path, digest) of files in the way, never to be touched
        for name in taken:
            path = os.path.join(self.roots["N"], "NEW", name)
            content = self.content("somebody else's " + name, file_size)
            with open(path, "wb") as f:
                f.write(content)
            self.foreign.append((path, hashlib.sha256(content).digest()))
        self.cfg = config(records, tail=b"TAIL")
        with open(os.path.join(self.run_dir, "keelpost.cfg"), "wb") as f:
            f.write(self.cfg)

    content = staticmethod(content)

    def env(self):
        return drive_env(self.roots)

    def remove(self):
        shutil.rmtree(self.work, True)
        shutil.rmtree(os.path.dirname(self.roots["S"]), True)

    def temporaries(self):
        return temporaries_under(self.roots)

    def where(self, path, digest):
        """True when path holds the file complete, False when absent; the
        text of the damage otherwise."""
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return False
        return True if hashlib.sha256(data).digest() == digest else "damaged " + path

    def check_files(self, allow_twice=False):
        """Violations: a base file lost, damaged, or (unless allow_twice)
        complete under both names. Also gives for each area the places that
        hold all of its files: a set of "old" and "new"."""
        violations, places = [], {}
        for path, digest in self.foreign:
            if self.where(path, digest) is not True:
                violations.append("somebody else's file lost or damaged: " + path)
        in_the_way = {path for path, _ in self.foreign}
        for i, old, new, digest in self.files:
            at_old = self.where(old, digest)
            at_new = self.where(new, digest) if new not in in_the_way else False
            for state in (at_old, at_new):
                if isinstance(state, str):
                    violations.append(state)
            if at_old is True and at_new is True and not allow_twice:
                violations.append("twice: " + old)
            elif at_old is not True and at_new is not True:
                violations.append("lost: " + old)
            here = {p for p, state in (("old", at_old), ("new", at_new)) if state is True}
            places[i] = places.get(i, {"old", "new"}) & here
        return violations, places

    def check(self, rc, err, stop_on_error, allow_twice=False):
        """Every violation of the rules after one run."""
        violations, places = self.check_files(allow_twice)
        with open(os.path.join(self.run_dir, "keelpost.cfg"), "rb") as f:
            cfg = f.read()
        log_path = os.path.join(self.run_dir, "areahop.log")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        aborted = rc not in (0, 2, 4, 13) or b"Runtime error" in err
        if cfg != self.cfg:
            stored = read_areas(cfg)
            for i, (name, drive, directory, base, fmt, missing) in enumerate(self.areas):
                path = stored[i][3].decode("latin-1")
                named = "new" if path == NEW_PATH + "\\" + base.upper() else "old"
                if named not in places.get(i, {named}):
                    violations.append("%s: keelpost.cfg names the %s place" % (name, named))
        elif any("old" not in p for p in places.values()):
            violations.append("keelpost.cfg unchanged, bases moved: %r" % places)
        if b"Sanitizer" in err:
            violations.append("sanitizer report: " + err.decode("latin-1")[:300])
        if log and not log.endswith(b"\r\n") and not aborted:
            violations.append("run log ends in a broken line")
        if rc == 0 and stop_on_error:
            violations.append("exit code 0 although an area could not move")
        return violations
