"""A model of what a file system keeps after a power cut, driven by the
system calls that strace recorded of one run.

The model assumes:
- Everything in the tree was on stable storage when the run began.
- File data: the bytes written to a file (write, pwrite, writev,
  copy_file_range, sendfile, ftruncate) are stable once fsync or fdatasync
  of that file has returned, or sync/syncfs. Bytes written since may be
  lost, kept, or torn in 512-byte sectors: the first or the second half of
  them kept, the rest lost. One such choice holds for all files at once.
- Directory entries: each create, link, unlink and rename is atomic (a
  rename never leaves the file under both names or under none). It is
  stable once fsync of its directory has returned (for a rename, the
  directory that receives the name), or sync/syncfs. Of the operations not
  yet stable, all may be lost, all kept, or (as a journal that writes them
  in order would keep them) only the oldest ones, up to any point.
- A file whose directory entry is lost is gone whatever its data; a file
  created in the run whose data was never flushed is empty.
Any system call that changes the tree in a way the model does not cover
(mkdir, rmdir, symlink, fallocate, a truncate by name, ...) stops the test
with an error rather than being ignored."""

import hashlib
import os
import re

SECTOR = 512
LINE = re.compile(r"^(?:(\d+)\s+)?(.*)$")
CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(?:\s.*)?$")
# Calls that change files by name or descriptor and that the model does
# not replay: met in the tree, they are an error.
UNCOVERED = {"mkdir", "mkdirat", "rmdir", "symlink", "symlinkat", "mknod", "mknodat",
             "truncate", "fallocate", "splice", "chdir", "fchdir", "openat2"}
TRACED = ("open,openat,openat2,creat,close,dup,dup2,dup3,fcntl,read,pread64,readv,"
          "write,pwrite64,writev,pwritev,pwritev2,lseek,copy_file_range,sendfile,splice,"
          "ftruncate,truncate,fallocate,fsync,fdatasync,sync,syncfs,rename,renameat,"
          "renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,mkdir,mkdirat,rmdir,"
          "mknod,mknodat,chdir,fchdir")


class Uncovered(Exception):
    pass


def offset_of(arg):
    """The offset a call was given through a pointer: strace shows "[0]",
    or "[0] => [4096]" with the value the call left there."""
    return int(re.match(r"\[(-?\d+)\]", arg).group(1))


def strace_command(trace_path):
    return ["strace", "-f", "-qq", "-xx", "-s", str(1 << 24), "-e", "trace=" + TRACED,
            "-o", trace_path]


def split_args(text):
    """The top-level arguments of a call as strace prints them."""
    args, depth, start, quoted = [], 0, 0, False
    i = 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "[{":
            depth += 1
        elif c in "]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    if text.strip():
        args.append(text[start:].strip())
    return args


STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"(\.\.\.)?')


def strings(arg):
    """The byte strings in an argument; an error when strace cut one."""
    found = []
    for m in STRING.finditer(arg):
        if m.group(2):
            raise Uncovered("strace cut a string: raise -s")
        found.append(bytes.fromhex(m.group(1).replace("\\x", "")))
    return found


def calls(trace_path):
    """(name, args, result) of every finished call, in order; a call that
    strace shows in two pieces is joined."""
    pending = {}
    with open(trace_path, "r", encoding="latin-1") as f:
        for raw in f:
            pid, line = LINE.match(raw.rstrip("\n")).groups()
            if line.endswith("<unfinished ...>"):
                pending[pid] = line[:-len("<unfinished ...>")].rstrip()
                continue
            m = re.match(r"^<\.\.\. \w+ resumed>\s?(.*)$", line)
            if m:
                line = pending.pop(pid, "") + m.group(1)
            m = CALL.match(line)
            if m and m.group(3) != "?":
                yield m.group(1), split_args(m.group(2)), int(m.group(3))


class Inode:
    def __init__(self, data=b""):
        self.data = bytearray(data)  # now
        self.ops = []                # (step, ("write", offset, bytes) | ("truncate", size))
        self.base = bytes(data)
        self.synced = []             # steps of fsync / fdatasync


class Model:
    """Replays the calls over a snapshot of the tree. Afterwards
    states(step) gives the trees that a power cut after that step could
    leave."""

    def __init__(self, cwd, tops):
        self.cwd = cwd
        self.tops = [os.path.normpath(t) for t in tops]
        self.inodes = {}
        self.dirs = {}      # directory -> {name: inode number}, now
        self.initial = {}   # the same at the start
        self.meta = []      # [step, op, step it became stable or None]
        self.fds = {0: None, 1: None, 2: None}
        self.step = 0
        self.syncs_all = []
        self.what = []      # a short text of each step
        for top in self.tops:
            for d, subdirs, names in os.walk(top):
                self.dirs[d] = {}
                for n in names:
                    p = os.path.join(d, n)
                    if os.path.islink(p) or not os.path.isfile(p):
                        raise Uncovered("not a plain file: " + p)
                    with open(p, "rb") as f:
                        self.dirs[d][n] = self.new_inode(f.read())
        self.initial = {d: dict(e) for d, e in self.dirs.items()}

    def new_inode(self, data=b""):
        number = len(self.inodes) + 1
        self.inodes[number] = Inode(data)
        return number

    def inside(self, path):
        return any(path == t or path.startswith(t + "/") for t in self.tops)

    def resolve(self, dirfd, raw):
        path = raw.decode("latin-1")
        if not path.startswith("/"):
            base = self.cwd
            if dirfd not in ("AT_FDCWD", None):
                entry = self.fds.get(int(dirfd))
                if not entry or entry["kind"] != "dir":
                    return None
                base = entry["path"]
            path = os.path.join(base, path)
        return os.path.normpath(path)

    def lookup(self, path):
        d, n = os.path.split(path)
        return self.dirs.get(d, {}).get(n)

    def note(self, text):
        self.step += 1
        self.what.append(text)

    def rel(self, path):
        for t in self.tops:
            if path.startswith(t):
                return os.path.basename(t) + path[len(t):]
        return path

    # Metadata operations, applied now and remembered for the crash states.
    def metadata(self, op, text):
        self.note(text)
        self.meta.append([self.step, op, None])
        self.apply(self.dirs, op)

    @staticmethod
    def apply(dirs, op):
        kind = op[0]
        if kind in ("create", "link"):
            dirs[op[1]][op[2]] = op[3]
        elif kind == "unlink":
            if dirs[op[1]].get(op[2]) == op[3]:
                del dirs[op[1]][op[2]]
        elif kind == "rename":
            _, sd, sn, dd, dn, ino = op
            if dirs[sd].get(sn) == ino:
                del dirs[sd][sn]
            dirs[dd][dn] = ino

    def flush_dir(self, directory):
        for m in self.meta:
            if m[2] is None and (m[1][3] if m[1][0] == "rename" else m[1][1]) == directory:
                m[2] = self.step

    def write(self, entry, offset, data, text):
        ino = self.inodes[entry["ino"]]
        if offset is None:
            offset = len(ino.data) if entry["append"] else entry["off"]
            entry["off"] = offset + len(data)
        self.note(text)
        ino.ops.append((self.step, ("write", offset, data)))
        self.put(ino.data, offset, data)

    @staticmethod
    def put(buf, offset, data):
        if len(buf) < offset:
            buf.extend(b"\0" * (offset - len(buf)))
        buf[offset:offset + len(data)] = data

    def file_entry(self, fd):
        entry = self.fds.get(int(fd))
        return entry if entry and entry["kind"] == "file" else None

    def replay(self, trace_path):
        for name, args, result in calls(trace_path):
            if result < 0:
                continue
            handler = getattr(self, "on_" + name, None)
            if handler:
                handler(args, result)
            elif name in UNCOVERED:
                for a in args:
                    for s in strings(a):
                        p = self.resolve(None, s)
                        if p and self.inside(p):
                            raise Uncovered("%s on %s" % (name, p))

    def on_open(self, args, fd):
        self.opened(None, args[0], args[1], fd)

    def on_creat(self, args, fd):
        self.opened(None, args[0], "O_CREAT|O_WRONLY|O_TRUNC", fd)

    def on_openat(self, args, fd):
        self.opened(args[0], args[1], args[2], fd)

    def opened(self, dirfd, path_arg, flags, fd):
        path = self.resolve(dirfd, strings(path_arg)[0])
        if path is None or not self.inside(path):
            self.fds[fd] = None
            return
        if path in self.dirs:
            self.fds[fd] = {"kind": "dir", "path": path}
            return
        d, n = os.path.split(path)
        if d not in self.dirs:
            raise Uncovered("a file in a directory the model does not know: " + path)
        ino = self.lookup(path)
        if ino is None:
            ino = self.new_inode()
            self.metadata(("create", d, n, ino), "create " + self.rel(path))
        elif "O_TRUNC" in flags and self.inodes[ino].data:
            self.note("truncate %s on open" % self.rel(path))
            self.inodes[ino].ops.append((self.step, ("truncate", 0)))
            del self.inodes[ino].data[:]
        self.fds[fd] = {"kind": "file", "ino": ino, "off": 0, "append": "O_APPEND" in flags,
                        "path": path}

    def on_close(self, args, _):
        self.fds.pop(int(args[0]), None)

    def dup(self, old, new):
        self.fds[new] = self.fds.get(int(old))

    def on_dup(self, args, new):
        self.dup(args[0], new)

    def on_dup2(self, args, new):
        self.dup(args[0], new)

    def on_dup3(self, args, new):
        self.dup(args[0], new)

    def on_fcntl(self, args, result):
        if args[1].startswith("F_DUPFD"):
            self.dup(args[0], result)

    def on_read(self, args, got):
        entry = self.file_entry(args[0])
        if entry:
            entry["off"] += got

    on_readv = on_read

    def on_lseek(self, args, position):
        entry = self.file_entry(args[0])
        if entry:
            entry["off"] = position

    def on_write(self, args, put):
        entry = self.file_entry(args[0])
        if entry:
            self.write(entry, None, strings(args[1])[0][:put],
                       "write %d bytes to %s" % (put, self.rel(entry["path"])))

    def on_pwrite64(self, args, put):
        entry = self.file_entry(args[0])
        if entry:
            self.write(entry, int(args[3]), strings(args[1])[0][:put],
                       "write %d bytes at %s to %s" % (put, args[3], self.rel(entry["path"])))

    def on_writev(self, args, put):
        entry = self.file_entry(args[0])
        if entry:
            self.write(entry, None, b"".join(strings(args[1]))[:put],
                       "write %d bytes to %s" % (put, self.rel(entry["path"])))

    def on_pwritev(self, args, put):
        entry = self.file_entry(args[0])
        if entry:
            self.write(entry, int(args[3]), b"".join(strings(args[1]))[:put],
                       "write %d bytes at %s to %s" % (put, args[3], self.rel(entry["path"])))

    on_pwritev2 = on_pwritev

    def copied(self, source, offset_arg, target, target_offset_arg, count):
        if target is None:
            return
        if source is None:
            raise Uncovered("a copy into the tree from outside it")
        data_at = offset_of(offset_arg) if offset_arg != "NULL" else source["off"]
        data = bytes(self.inodes[source["ino"]].data[data_at:data_at + count])
        if offset_arg == "NULL":
            source["off"] += count
        at = None if target_offset_arg == "NULL" else offset_of(target_offset_arg)
        self.write(target, at, data, "copy %d bytes to %s" % (count, self.rel(target["path"])))

    def on_copy_file_range(self, args, count):
        self.copied(self.file_entry(args[0]), args[1], self.file_entry(args[2]), args[3], count)

    def on_sendfile(self, args, count):
        self.copied(self.file_entry(args[1]), args[2], self.file_entry(args[0]), "NULL", count)

    def on_ftruncate(self, args, _):
        entry = self.file_entry(args[0])
        if entry:
            size = int(args[1])
            self.note("truncate %s to %d" % (self.rel(entry["path"]), size))
            ino = self.inodes[entry["ino"]]
            ino.ops.append((self.step, ("truncate", size)))
            if size < len(ino.data):
                del ino.data[size:]
            else:
                ino.data.extend(b"\0" * (size - len(ino.data)))

    def on_fsync(self, args, _):
        entry = self.fds.get(int(args[0]))
        if not entry:
            return
        if entry["kind"] == "dir":
            self.note("fsync directory " + self.rel(entry["path"]))
            self.flush_dir(entry["path"])
        else:
            self.note("fsync " + self.rel(entry["path"]))
            self.inodes[entry["ino"]].synced.append(self.step)

    on_fdatasync = on_fsync

    def on_sync(self, args, _):
        self.note("sync")
        for ino in self.inodes.values():
            ino.synced.append(self.step)
        for d in self.dirs:
            self.flush_dir(d)

    on_syncfs = on_sync

    def renamed(self, sdirfd, sarg, ddirfd, darg):
        source = self.resolve(sdirfd, strings(sarg)[0])
        target = self.resolve(ddirfd, strings(darg)[0])
        if not self.inside(source) and not self.inside(target):
            return
        if not (self.inside(source) and self.inside(target)):
            raise Uncovered("a rename into or out of the tree")
        ino = self.lookup(source)
        sd, sn = os.path.split(source)
        dd, dn = os.path.split(target)
        self.metadata(("rename", sd, sn, dd, dn, ino),
                      "rename %s to %s" % (self.rel(source), self.rel(target)))

    def on_rename(self, args, _):
        self.renamed(None, args[0], None, args[1])

    def on_renameat(self, args, _):
        self.renamed(args[0], args[1], args[2], args[3])

    on_renameat2 = on_renameat

    def linked(self, sdirfd, sarg, ddirfd, darg):
        source = self.resolve(sdirfd, strings(sarg)[0])
        target = self.resolve(ddirfd, strings(darg)[0])
        if not self.inside(target):
            return
        d, n = os.path.split(target)
        self.metadata(("link", d, n, self.lookup(source)),
                      "link %s to %s" % (self.rel(source), self.rel(target)))

    def on_link(self, args, _):
        self.linked(None, args[0], None, args[1])

    def on_linkat(self, args, _):
        self.linked(args[0], args[1], args[2], args[3])

    def unlinked(self, dirfd, arg, flags=""):
        path = self.resolve(dirfd, strings(arg)[0])
        if not self.inside(path):
            return
        if "AT_REMOVEDIR" in flags:
            raise Uncovered("rmdir on " + path)
        d, n = os.path.split(path)
        self.metadata(("unlink", d, n, self.lookup(path)), "unlink " + self.rel(path))

    def on_unlink(self, args, _):
        self.unlinked(None, args[0])

    def on_unlinkat(self, args, _):
        self.unlinked(args[0], args[1], args[2])

    # The crash states.
    def content(self, number, step, keep):
        """The data of an inode after a cut after step: keep is "lost",
        "kept", "front" or "back" for the bytes written since its last
        flush."""
        ino = self.inodes[number]
        stable = max([s for s in ino.synced if s <= step] + [0])
        buf = bytearray(ino.base)
        pending = []
        for s, op in ino.ops:
            if s > step:
                break
            if s <= stable:
                self.apply_data(buf, op)
            else:
                pending.append(op)
        if keep == "kept":
            for op in pending:
                self.apply_data(buf, op)
        elif keep in ("front", "back"):
            pieces = []
            for op in pending:
                if op[0] == "truncate":
                    pieces.append(op)
                    continue
                _, offset, data = op
                at = 0
                while at < len(data):
                    end = min(len(data), (offset + at) // SECTOR * SECTOR + SECTOR - offset)
                    pieces.append(("write", offset + at, data[at:end]))
                    at = end
            half = (len(pieces) + 1) // 2
            for op in (pieces[:half] if keep == "front" else pieces[half:]):
                self.apply_data(buf, op)
        return bytes(buf)

    def apply_data(self, buf, op):
        if op[0] == "write":
            self.put(buf, op[1], op[2])
        elif op[1] < len(buf):
            del buf[op[1]:]
        else:
            buf.extend(b"\0" * (op[1] - len(buf)))

    def pending_data(self, step):
        """Whether some file has data written but not flushed after step."""
        for ino in self.inodes.values():
            stable = max([s for s in ino.synced if s <= step] + [0])
            if any(stable < s <= step for s, _ in ino.ops):
                return True
        return False

    def entry_sets(self, step):
        """(name, the operations kept) for the metadata choices after step:
        the stable ones with none, all, or the oldest few of the rest."""
        done = [m for m in self.meta if m[0] <= step]
        stable = [m for m in done if m[2] is not None and m[2] <= step]
        unstable = [m for m in done if not (m[2] is not None and m[2] <= step)]
        choices = [("lost", stable), ("kept", done)]
        for j in range(1, len(unstable)):
            kept = {id(m) for m in unstable[:j]} | {id(m) for m in stable}
            choices.append(("first %d of %d" % (j, len(unstable)),
                            [m for m in done if id(m) in kept]))
        return choices

    def states(self, step):
        """Every tree a cut after step could leave, by the choices above:
        (description, {path: (inode number, data)})."""
        data_choices = ["lost", "kept", "front", "back"] if self.pending_data(step) else ["lost"]
        for meta_name, ops in self.entry_sets(step):
            dirs = {d: dict(e) for d, e in self.initial.items()}
            for m in sorted(ops, key=lambda m: m[0]):
                self.apply(dirs, m[1])
            for keep in data_choices:
                tree = {}
                for d, entries in dirs.items():
                    for n, ino in entries.items():
                        tree[os.path.join(d, n)] = (ino, self.content(ino, step, keep))
                yield "directories: %s, data: %s" % (meta_name, keep), tree


def signature(tree):
    """The same for trees that look the same on disk (hard links kept)."""
    h = hashlib.sha256()
    links = {}
    for path in sorted(tree):
        ino, data = tree[path]
        links.setdefault(ino, len(links))
        h.update(path.encode("latin-1") + b"\0%d\0" % links[ino] + hashlib.sha256(data).digest())
    return h.digest()


def materialize(model, tree):
    """Lays tree out on disk in place of what is there."""
    for d in model.initial:
        for n in os.listdir(d):
            p = os.path.join(d, n)
            if not os.path.isdir(p):
                os.unlink(p)
    first = {}
    for path in sorted(tree):
        ino, data = tree[path]
        if ino in first:
            os.link(first[ino], path)
            continue
        with open(path, "wb") as f:
            f.write(data)
        first[ino] = path
