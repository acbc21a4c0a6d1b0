"""Runs the program in a scratch directory and collects what it did."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import peers

# The build under test: "windows" for pathhop.exe under Wine. The cases
# name every place where the two builds rightly differ.
WINDOWS = os.environ.get("PATHHOP_BUILD") == "windows"

BANNER = b"KeelPost bases move and rename utility v.0.1."


def linux_build_only(case):
    """A test case that the Windows build has nothing to check in: the
    fault library, strace and a Linux process's locks act on the Linux
    build only. It is left out of the Windows build's run rather than
    skipped, which PATHHOP_REQUIRE_PEERS=1 forbids."""
    return None if WINDOWS else case
PROMPT = b"Press Enter to continue or CTRL-C to exit..."
STAMP = re.compile(rb"\*\*\* Started at: (1?\d|2[0-3]):([1-5]?\d):([1-5]?\d) "
                   rb"([1-9]\d?)/([1-9]\d?)/([1-9]\d*)\r\n")


def program():
    cmd = os.environ.get("PATHHOP_CMD")
    if not cmd:
        raise AssertionError("PATHHOP_CMD names no program to run")
    return shlex.split(cmd)


class Result:
    def __init__(self, rc, out, err, cfg, log, where):
        self.rc, self.out, self.err, self.cfg, self.log, self.dir = rc, out, err, cfg, log, where


def lines(*texts):
    """CR LF ended lines, as the program writes them."""
    return b"".join((t.encode("latin-1") if isinstance(t, str) else t) + b"\r\n" for t in texts)


def stamped(data):
    """data with the start line's time stamp replaced by <TS>; the stamp must
    have the program's form and give today's date (or yesterday's, for a
    run that began before midnight) as day/month/year."""
    now = time.time()
    days = {time.localtime(t)[:3] for t in (now, now - 3600)}
    for stamp in STAMP.finditer(data):
        day, month, year = (int(part) for part in stamp.groups()[3:])
        if (year, month, day) not in days:
            raise AssertionError("the start line's date is not today's: %r" % stamp.group(0))
    return STAMP.sub(b"*** Started at: <TS>\r\n", data)


def head_lines(new_path, count, offset, record_size=190, group="*"):
    """The run's lines from the start line to the selected group, as the
    log holds them."""
    return (b"\n" + lines("*** Started at: <TS>", b"New path specified: " + new_path,
                          "Totally areas found: %d" % count, "Area's offset: %d" % offset,
                          "Arearecord size: %d\n" % record_size, "Selected group: %s\n" % group))


def status(name, tail):
    name = name.encode("latin-1") if isinstance(name, str) else name
    return (name[:54] + b"." * max(0, 54 - len(name)) + tail.encode("latin-1"))


class Scratch(unittest.TestCase):
    """A test case with a scratch directory of its own per test."""

    def setUp(self):
        self.fresh()

    def fresh(self):
        """A new, empty scratch directory, for each case of a table."""
        self.dir = tempfile.mkdtemp(prefix="pathhop-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=None):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(p, mode)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def run_program(self, args, cfg=None, stdin=b"\n", log=None, stdout=None, env=None,
                    wrap=()):
        """Runs the program with args in the scratch directory, after the
        command wrap when one is given. cfg and log, when given, are written
        first as keelpost.cfg and areahop.log."""
        if cfg is not None:
            self.write("keelpost.cfg", cfg)
        if log is not None:
            self.write("areahop.log", log)
        stdin_path = self.path(".stdin")
        with open(stdin_path, "wb") as f:
            f.write(stdin)
        with open(stdin_path, "rb") as inp:
            proc = subprocess.run(list(wrap) + program() + list(args), cwd=self.dir, stdin=inp,
                                  stdout=stdout if stdout is not None else subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env, timeout=120)
            self.stdin_left_at = os.lseek(inp.fileno(), 0, os.SEEK_CUR)
        return Result(proc.returncode, proc.stdout, proc.stderr,
                      self.read("keelpost.cfg"), self.read("areahop.log"), self.dir)


def held_at(case, args, cwd, env, call, path=None, stdout=None):
    """Starts the program with args, with the fault library stopping it
    (SIGSTOP) just before its first call of call (on a path containing
    path); gives the process once it is stopped there. The case goes on
    with os.kill(proc.pid, signal.SIGCONT). The Linux build only."""
    library = os.environ.get("PATHHOP_FAULT_LIBRARY")
    if not library:
        peers.lacking("the fault library: PATHHOP_FAULT_LIBRARY names none")
    env = dict(env, LD_PRELOAD=library, FAULT_CALL=call, FAULT_AT="1", FAULT_STOP="1",
               ASAN_OPTIONS="verify_asan_link_order=0")
    if path:
        env["FAULT_PATH"] = path
    out = stdout if stdout is not None else open(os.path.join(cwd, ".out"), "wb")
    proc = subprocess.Popen(program() + list(args), cwd=cwd, env=env, stdin=subprocess.PIPE,
                            stdout=out, stderr=subprocess.PIPE)
    if stdout is None:
        out.close()

    def finish():
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stderr.close()
    case.addCleanup(finish)
    proc.stdin.write(b"\n")
    proc.stdin.close()
    _, status = os.waitpid(proc.pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        case.fail("the run ended before its %s: %r" % (call, proc.stderr.read()[-300:]))
    return proc
