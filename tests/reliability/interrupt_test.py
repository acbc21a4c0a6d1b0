"""Interrupts long /J /S /M runs with SIGKILL, SIGINT, SIGTERM and SIGHUP at
seeded random moments, on one volume and across volumes, with and without
/E, then lets a second run recover; checks after every trial that each
area's files are whole exactly once where keelpost.cfg names them.

A caught signal must end the run with 128 + its number and everything as
before (no recovery needed), or, only if it came too late to be obeyed,
with 0 and every area at its new place. A kill may leave a journal: the
next run, either the same command or one that selects nothing, recovers.

Usage: interrupt_test.py PATHHOP [FIGURES.json] [ROUNDS]"""

import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from bases import NEW_PATH, Layout, many_areas  # puts tests/ on the path, for peers
import peers

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import PROMPT, status  # noqa: E402

SEED = 20260112
CAUGHT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
SIGNALS = (signal.SIGKILL,) + CAUGHT
# Bases on the work volume only, or every other one on a second volume (moved
# across volumes, by copy, to the work volume); sizes that make each run
# last a good part of a second.
VOLUMES = {"one volume": (1500, "M", 600), "across volumes": (150, "SM", 16384)}
FOUND = b"*** Found "
HOW = """`tests/reliability/interrupt_test.py` runs long `/J /S /M` runs, with and
without /E, of bases on the work volume and of bases half on a second volume (moved
across volumes by copy), and sends SIGKILL, SIGINT, SIGTERM or SIGHUP at a
seeded random moment: a few milliseconds after the first file of a randomly
chosen area has appeared at its new place, or, in about one trial in seven, after
"Writing keelpost.cfg..." (the commit, the table write, the last line and the
journal's removal), sometimes a second signal shortly after; then a recovery run, the same
command or one that selects nothing. After a caught signal, before any
rerun: exit code 128 + the signal with keelpost.cfg and every base as before
and no journal, or exit 0 only with every area at its new place. After a
kill: no base file lost, areahop.log holding the lines of every area before
the last one that moved, a journal unless the run had become final. After
the recovery run: exit 0, the recovery reported right after the start line
(every area with files at the new place "moved back."), every base file
exactly once, byte for byte, where keelpost.cfg names it, no
`.pathhop-*.tmp`, no areahop.jnl. A signal at the pause ends the run by
default handling with nothing changed."""
NOTHING_SELECTED = ["/J", "/S", "/GZ", NEW_PATH]  # the areas are all of group A


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def wait_for(condition, proc, timeout=60):
    """Polls condition until it holds or proc has ended; gives whether it
    held."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        if proc.poll() is not None:
            return condition()
        time.sleep(0.0005)
    raise TimeoutError("pathhop did not get there in %d s" % timeout)


class Trial:
    def __init__(self, pathhop, work, other, volume, args):
        count, drives, size = VOLUMES[volume]
        self.layout = Layout(tempfile.mkdtemp(dir=work), other, many_areas(count, drives), size)
        self.pathhop, self.args = pathhop, args
        self.out_path = os.path.join(self.layout.work, "stdout")
        self.err_path = os.path.join(self.layout.work, "stderr")

    def start(self):
        """Starts the run and waits for its pause."""
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([self.pathhop] + self.args, cwd=self.layout.run_dir,
                                         env=self.layout.env(), stdin=subprocess.PIPE,
                                         stdout=out, stderr=err)
        if not wait_for(lambda: PROMPT in read(self.out_path), self.proc):
            raise RuntimeError("no pause: " + read(self.out_path).decode("latin-1")[-300:])

    def answer(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.close()

    def finish(self):
        self.proc.wait(timeout=300)
        return self.proc.returncode, read(self.out_path), read(self.err_path)

    def rerun(self, args):
        return subprocess.run([self.pathhop] + args, cwd=self.layout.run_dir,
                              env=self.layout.env(), input=b"\n", capture_output=True,
                              timeout=300)


def log_order(layout):
    """After a kill: every area before the last one that has a file only at
    its new place (its source gone) must have its lines in areahop.log."""
    log = read(os.path.join(layout.run_dir, "areahop.log"))
    states = layout.file_states()
    reached = [i for i, s in enumerate(states)
               if any(at_new is True and at_old is not True for at_old, at_new in s)]
    if not reached:
        return []
    for i in range(reached[-1]):
        if status(layout.areas[i][0], " moved OK.") + b"\r\n" not in log:
            return ["areahop.log lacks the lines of %s although %s has moved" %
                    (layout.areas[i][0], layout.areas[reached[-1]][0])]
    return []


def recovery_lines(out, layout, moved_only_new):
    """The lines between the start line and "New path specified: " must be
    the recovery report: one "*** Found" line, then one line per area it
    touched, and every area that had files only at the new place moved
    back."""
    start = out.find(b"*** Started at: ")
    head = out[out.find(b"\r\n", start) + 2:out.find(b"New path specified: ")]
    report = head.split(b"\r\n")[:-1]
    if not report or not report[0].startswith(FOUND):
        return ["no recovery line after the start line: %r" % head[:200]]
    names = {status(a[0], ""): a[0] for a in layout.areas}
    back, problems = set(), []
    for line in report[1:]:
        for tail in (b" moved back.", b" path restored."):
            if line.endswith(tail) and line[:-len(tail)] in names:
                if tail == b" moved back.":
                    back.add(names[line[:-len(tail)]])
                break
        else:
            problems.append("unexpected recovery line %r" % line)
    if report[0].endswith(b"undoing it."):
        missing = sorted(set(moved_only_new) - back)
        if missing:
            problems.append("recovery did not report %d moved areas as moved back, first %s"
                            % (len(missing), missing[0]))
    elif back:
        problems.append("%r with moved back lines" % report[0])
    return problems


def one_trial(pathhop, work, other, rng, volume, sig, stop, second, recover, target, figures):
    """Runs one trial; gives its violations and whether the signal hit a
    running pathhop after its first move. The signal comes up to 3 ms after
    the first file of area number target has appeared at its new place, or,
    for target None, up to 12 ms after "Writing keelpost.cfg...", in the last
    steps of the run."""
    args = ["/J", "/S", "/M"] + ([] if stop else ["/E"]) + [NEW_PATH]
    t = Trial(pathhop, work, other, volume, args)
    layout, v, hit = t.layout, [], False
    try:
        t.start()
        t.answer()
        moved = wait_for(lambda: os.path.exists(layout.first_new_file()), t.proc)
        if target is None:
            wait_for(lambda: b"Writing keelpost.cfg..." in read(t.out_path), t.proc)
        else:
            wait_for(lambda: os.path.exists(layout.files[target][0][1]), t.proc)
        time.sleep(rng.uniform(0, 0.003 if target is not None else 0.012))
        seen = read(t.out_path)
        hit = moved and t.proc.poll() is None
        last_moved = status(layout.areas[-1][0], " moved OK.") in seen
        t.proc.send_signal(sig)
        second_sig = None
        if second and sig != signal.SIGKILL:
            time.sleep(rng.uniform(0, 0.02))
            second_sig = rng.choice([s for s in CAUGHT if s != sig])
            if t.proc.poll() is None:
                t.proc.send_signal(second_sig)
        rc, out, err = t.finish()
        name = signal.Signals(sig).name
        tally = figures["signals"][name]
        tally["tried"] += 1
        tally["hit"] += hit
        if b"Sanitizer" in err or b"Runtime error" in err:
            v.append("error report: " + err.decode("latin-1")[:300])
        places = layout.named_places()
        all_new = places == ["new"] * len(layout.areas)
        if sig == signal.SIGKILL:
            if rc == -sig:
                v += layout.not_lost() + log_order(layout)
                if not layout.journal_left() and not all_new:
                    v.append("killed after a move, no journal, keelpost.cfg not all new")
            elif rc == 0:
                v += layout.where_named()
                if not all_new:
                    v.append("exit 0, keelpost.cfg not all new")
            else:
                v.append("killed run ended with %d" % rc)
        else:
            obeyed = {128 + sig} | ({128 + second_sig} if second_sig else set())
            if rc in obeyed:
                tally["obeyed"] += hit
                # Before any rerun: nothing left to recover.
                v += layout.where_named()
                if places != ["old"] * len(layout.areas):
                    v.append("exit %d, keelpost.cfg not as before" % rc)
                if not out.endswith(b"*** Interrupted.\r\n"):
                    v.append("exit %d without a last line \"*** Interrupted.\": %r" % (rc, out[-200:]))
            elif rc == 0:
                tally["too_late"] += hit
                v += layout.where_named()
                if not all_new:
                    v.append("exit 0 after %s, keelpost.cfg not all new" % name)
                if hit and not last_moved:
                    v.append("exit 0 although %s came before the last area had moved" % name)
            else:
                v.append("run ended with %d after %s" % (rc, name))
        journal = bool(layout.journal_left())
        states = layout.file_states()
        moved_only_new = [layout.areas[i][0] for i, s in enumerate(states)
                          if any(at_new is True and at_old is False for at_old, at_new in s)]
        r = t.rerun(args if recover == "same" else NOTHING_SELECTED)
        if r.returncode != 0:
            v.append("recovery run ended with %d: %r" % (r.returncode, r.stdout[-300:]))
        v += ["after recovery: " + p for p in layout.where_named()]
        if recover == "same" and layout.named_places() != ["new"] * len(layout.areas):
            v.append("the same command after recovery left areas at their old place")
        if journal:
            figures["recoveries"] += 1
            for kind, text in (("undone", b"undoing it."), ("finished", b"the run is finished.")):
                figures["recovered"][kind] += text in r.stdout
            v += recovery_lines(r.stdout, layout, moved_only_new)
        elif FOUND in r.stdout:
            v.append("a recovery line without a journal")
    finally:
        if t.proc.poll() is None:
            t.proc.kill()
            t.proc.wait()
        layout.remove()
    label = "%s, %s, %s%s, then %s" % (volume, signal.Signals(sig).name,
                                       "stop on error" if stop else "/E",
                                       " and a second signal" if second else "",
                                       "the same command" if recover == "same" else
                                       "a run that selects nothing")
    if len(v) > 4:
        v = v[:4] + ["and %d more" % (len(v) - 4)]
    return ["%s: %s" % (label, p) for p in v], hit


def calibrate(pathhop, work, other, volume):
    """One whole run: the time from its first move to its end, and the
    check that an uninterrupted run ends as it should."""
    t = Trial(pathhop, work, other, volume, ["/J", "/S", "/M", NEW_PATH])
    try:
        t.start()
        t.answer()
        wait_for(lambda: os.path.exists(t.layout.first_new_file()), t.proc)
        began = time.monotonic()
        rc, out, err = t.finish()
        took = time.monotonic() - began
        v = t.layout.where_named()
        if rc != 0 or t.layout.named_places() != ["new"] * len(t.layout.areas):
            v.append("whole run: exit %d, %r %r" % (rc, out[-200:], err[-200:]))
        return took, ["%s, whole run: %s" % (volume, p) for p in v]
    finally:
        t.layout.remove()


def before_pause(pathhop, work, volume, sig):
    """A signal at the pause ends the run by default handling, with
    nothing changed."""
    t = Trial(pathhop, work, work, volume, ["/J", "/S", "/M", NEW_PATH])
    try:
        t.start()
        t.proc.send_signal(sig)
        rc, _, _ = t.finish()
        v = t.layout.where_named()
        if rc != -sig:
            v.append("ended with %d" % rc)
        if t.layout.named_places() != ["old"] * len(t.layout.areas):
            v.append("keelpost.cfg changed")
        return ["%s at the pause: %s" % (signal.Signals(sig).name, p) for p in v]
    finally:
        t.layout.remove()


def main():
    pathhop = sys.argv[1]
    figures_path = sys.argv[2] if len(sys.argv) > 2 else None
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work, other = peers.two_volumes("pathhop-interrupt-", "interrupt test")
    volumes = list(VOLUMES)

    figures = {"recoveries": 0, "recovered": {"undone": 0, "finished": 0},
               "signals": {signal.Signals(s).name: {"tried": 0, "hit": 0, "obeyed": 0,
                                                    "too_late": 0} for s in SIGNALS}}
    violations, timing = [], {}
    for volume in volumes:
        timing[volume], v = calibrate(pathhop, work, other, volume)
        violations += v
    rng = random.Random(SEED)
    plan = [(volume, sig, stop, n) for n in range(rounds) for volume in volumes
            for sig in SIGNALS for stop in (True, False)]
    hits = hits_failed = others = others_failed = 0
    began = time.monotonic()
    for i, (volume, sig, stop, n) in enumerate(plan):
        target = None if rng.random() < 0.15 else rng.randrange(VOLUMES[volume][0])
        v, hit = one_trial(pathhop, work, other, rng, volume, sig, stop, second=(n + i) % 2 == 1,
                           recover="same" if (n + i // 2) % 2 == 0 else "nothing",
                           target=target, figures=figures)
        hits += hit
        hits_failed += hit and bool(v)
        others += not hit
        others_failed += not hit and bool(v)
        violations += v
    for sig in SIGNALS:
        v = before_pause(pathhop, work, "one volume", sig)
        others += 1
        others_failed += bool(v)
        violations += v
    volumes_used = "volumes %s and %s" % (peers.describe(os.path.dirname(work)),
                                          peers.describe(os.path.dirname(other)))
    os.rmdir(work)
    os.rmdir(other)
    for v in violations[:40]:
        print("VIOLATION", v)
    tallies = "; ".join(
        "%s %d" % (name, t["hit"]) + (
            "" if name == "SIGKILL" else " (%d stopped the run with exit %d, %d came after "
            "its last move and it ended with 0)" % (t["obeyed"], 128 + signal.Signals[name],
                                                    t["too_late"]))
        for name, t in figures["signals"].items())
    note = ("%d trials of which %d hit a running pathhop after its first move and before its "
            "end (%s); %d recovery runs found a journal (%s); %d further trials (signal "
            "before the first move or after the end, or at the pause) checked, %d with a "
            "violation; runs of %s; %s" % (
                hits + others, hits, tallies, figures["recoveries"],
                ", ".join("%s %d" % kv for kv in figures["recovered"].items()), others, others_failed,
                ", ".join("%.2f s %s" % (t, v) for v, t in timing.items()),
                volumes_used))
    print("interrupt test in %.0f s: %s; %d counted trials with a violation" % (
        time.monotonic() - began, note, hits_failed))
    if figures_path:
        row = {"check": "Interrupt test (SIGKILL, SIGINT, SIGTERM, SIGHUP at random moments "
                        "of /J /S /M runs, then a recovery run)",
               "tried": hits, "tried_unit": "signals or kills during the moves",
               "failed": hits_failed, "failed_unit": "with a violation",
               "note": note, "how": HOW, "seed": SEED, "signals": figures["signals"]}
        with open(figures_path, "w") as f:
            json.dump([row], f, indent=1)
    sys.exit(1 if violations else 0)


if __name__ == "__main__":
    main()
