"""A /M setup of many areas for the interrupt and power-loss tests, and the
check that every base is whole exactly where keelpost.cfg names it.

Drive M: and the new directory N:\\NEW lie in the work directory, drive S:
on a second volume."""

import hashlib
import os
import shutil

# scenario puts tools/ and tests/ on the path.
from scenario import EXTENSIONS, NEW_PATH, content, drive_env, temporaries_under  # noqa: F401
from keelcfg import JAM, RECORD_SIZE, SQUISH, area, area_offset, config, with_path  # noqa: E402,F401

JOURNAL = "areahop.jnl"


def many_areas(count, drives="M"):
    """count areas, JAM and Squish in turn, their bases spread over drives
    in turn: (name, drive, base, format, extensions missing, extensions
    whose new place another file takes)."""
    return [("AREA%04d" % i, drives[i % len(drives)], "B%04d" % i, JAM if i % 2 == 0 else SQUISH,
             (), ()) for i in range(count)]


class Layout:
    def __init__(self, work, other, areas, file_size=600, group=0):
        """Lays the bases out under work (and other for drive S:), one
        directory MSG per drive, and writes keelpost.cfg into work/run."""
        self.work, self.areas = work, areas
        self.roots = {"M": os.path.join(work, "m"), "N": os.path.join(work, "n"),
                      "S": os.path.join(other, os.path.basename(work) + "-s")}
        self.new_dir = os.path.join(self.roots["N"], "NEW")
        self.run_dir = os.path.join(work, "run")
        for d in (self.new_dir, self.run_dir):
            os.makedirs(d, exist_ok=True)
        self.files = []    # per area: [(old path, new path, digest)]
        self.taken = {}    # another file at a base file's new place: its digest
        self.records = []  # the original records
        self.new_records = []
        for name, drive, base, fmt, missing, taken in areas:
            old_dir = os.path.join(self.roots[drive], "MSG")
            os.makedirs(old_dir, exist_ok=True)
            mine = []
            for ext in EXTENSIONS[fmt]:
                new = os.path.join(self.new_dir, base + ext)
                if ext in taken:
                    self.taken[new] = self.put(new, self.content("other " + name + ext, 100))
                if ext in missing:
                    continue
                old = os.path.join(old_dir, base + ext)
                mine.append((old, new, self.put(old, self.content(name + ext, file_size))))
            self.files.append(mine)
            rec = area(name, "%s:\\MSG\\%s" % (drive, base), fmt, group=group)
            self.records.append(rec)
            self.new_records.append(with_path(rec, NEW_PATH + "\\" + base))
        self.cfg = config(self.records, tail=b"TAIL")
        self.new_cfg = config(self.new_records, tail=b"TAIL")
        with open(self.cfg_path(), "wb") as f:
            f.write(self.cfg)

    @staticmethod
    def put(path, data):
        with open(path, "wb") as f:
            f.write(data)
        return hashlib.sha256(data).digest()

    content = staticmethod(content)

    def cfg_path(self):
        return os.path.join(self.run_dir, "keelpost.cfg")

    def env(self):
        return drive_env(self.roots)

    def remove(self):
        shutil.rmtree(self.work, True)
        shutil.rmtree(self.roots["S"], True)

    def first_new_file(self):
        """The new place of the run's first file move."""
        return self.files[0][0][1]

    def temporaries(self):
        return temporaries_under(self.roots)

    def journal_left(self):
        return [JOURNAL] if os.path.lexists(os.path.join(self.run_dir, JOURNAL)) else []

    def journal_temporary(self):
        return os.path.lexists(os.path.join(self.run_dir, JOURNAL + ".tmp"))

    def named_places(self, cfg=None):
        """For each area "old" or "new", as keelpost.cfg names it; a text
        of the damage when the file is neither the old nor a complete
        rewrite (any byte other than path fields changed, a path torn)."""
        if cfg is None:
            with open(self.cfg_path(), "rb") as f:
                cfg = f.read()
        if len(cfg) != len(self.cfg):
            return "keelpost.cfg is %d bytes, was %d" % (len(cfg), len(self.cfg))
        places, records = [], []
        for i, name in enumerate(a[0] for a in self.areas):
            start = area_offset(self.cfg) + i * RECORD_SIZE
            rec = cfg[start:start + RECORD_SIZE]
            if rec == self.records[i]:
                places.append("old")
            elif rec == self.new_records[i]:
                places.append("new")
            else:
                return "record of %s is neither old nor new: %r" % (name, rec[82:138])
            records.append(rec)
        if config(records, tail=b"TAIL") != cfg:
            return "keelpost.cfg changed outside the path fields"
        return places

    @staticmethod
    def state(path, digest):
        """True when path holds the file complete, False when absent, a
        text of the damage otherwise."""
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return False
        return True if hashlib.sha256(data).digest() == digest else "damaged " + path

    def file_states(self):
        """Per area, per file: (state at the old place, state at the new)."""
        return [[(self.state(old, d), self.at_new(new, d)) for old, new, d in mine]
                for mine in self.files]

    def at_new(self, new, digest):
        """state() of a new place, where another program's file there
        counts as absence of the base file."""
        if new in self.taken and self.state(new, self.taken[new]) is True:
            return False
        return self.state(new, digest)

    def not_lost(self):
        """Violations of the weakest rule, which holds at every moment: each
        base file complete under its old or its new name, and no damaged
        file under either."""
        out = []
        for (name, *_), mine, states in zip(self.areas, self.files, self.file_states()):
            for (old, _, _), (at_old, at_new) in zip(mine, states):
                out += [s for s in (at_old, at_new) if isinstance(s, str)]
                if at_old is not True and at_new is not True:
                    out.append("%s: lost %s" % (name, old))
        return out

    def where_named(self, files_follow=True):
        """Violations of the rule after a finished run: keelpost.cfg old or
        wholly rewritten record by record, each area's files complete
        exactly once at the place its record names (at the old place when
        files_follow is false, for runs without /M), no temporary file, no
        journal."""
        places = self.named_places()
        if isinstance(places, str):
            return [places]
        out = []
        for (name, *_), mine, states, place in zip(
                self.areas, self.files, self.file_states(),
                places if files_follow else ["old"] * len(places)):
            for (old, new, _), (at_old, at_new) in zip(mine, states):
                here, there = (at_old, at_new) if place == "old" else (at_new, at_old)
                if here is not True:
                    out.append("%s: named at the %s place, %s %s" % (
                        name, place, "damaged" if here else "missing", old if place == "old" else new))
                if there is not False:
                    out.append("%s: a file also at the %s place: %s" % (
                        name, "new" if place == "old" else "old", new if place == "old" else old))
        out += ["another program's file gone or changed: " + p
                for p, digest in self.taken.items() if self.state(p, digest) is not True]
        out += ["temporary file left: " + t for t in self.temporaries()]
        out += ["journal left: " + j for j in self.journal_left()]
        return out
