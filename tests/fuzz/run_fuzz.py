"""Runs the fuzz target over its saved corpus (as regression inputs), then
fuzzes for a bounded time from it. Prints the executions and crashes.
Usage: run_fuzz.py FUZZER SECONDS CORPUS [FIGURES.json]"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

fuzzer, seconds, corpus = sys.argv[1], int(sys.argv[2]), sys.argv[3]
figures = sys.argv[4] if len(sys.argv) > 4 else None
scratch = tempfile.mkdtemp(prefix="pathhop-fuzz-")
try:
    inputs = sorted(os.path.join(corpus, n) for n in os.listdir(corpus))
    regression = subprocess.run([fuzzer] + inputs, capture_output=True, text=True)
    crashes = 0 if regression.returncode == 0 else 1
    if crashes:
        print(regression.stderr[-3000:])
    run = subprocess.run([fuzzer, "-max_total_time=%d" % seconds, "-print_final_stats=1",
                          "-artifact_prefix=" + scratch + "/", scratch, corpus],
                         capture_output=True, text=True)
    executed = re.search(r"stat::number_of_executed_units:\s*(\d+)", run.stderr)
    executions = int(executed.group(1)) if executed else 0
    if run.returncode != 0:
        crashes += 1
        print(run.stderr[-3000:])
    print("fuzzing: %d corpus inputs replayed, %d executions in %d s, %d crashes"
          % (len(inputs), executions, seconds, crashes))
    if figures:
        with open(figures, "w") as f:
            json.dump({"check": "Fuzzing (libFuzzer, ASan and UBSan)", "tried": executions,
                       "tried_unit": "executions", "failed": crashes, "failed_unit": "crashes",
                       "how": "`tests/fuzz/config_fuzz.cc` takes any file as keelpost.cfg "
                              "through the header rules, the table walk, the base name and "
                              "the rewrite, for %d seconds from the saved corpus "
                              "`tests/fuzz/corpus`, after replaying it." % seconds}, f)
    sys.exit(1 if crashes or executions == 0 else 0)
finally:
    shutil.rmtree(scratch, True)
