"""The preview against the run on 300 random setups (preview_setups.py),
across volumes where a second one is found; the Linux build. Usage:
preview_sweep.py pathhop-list pathhop [first-seed count]."""

import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, ".."), os.path.join(here, "..", "..", "tools")]
import peers  # noqa: E402
from preview_setups import try_setup  # noqa: E402


def main(argv):
    list_cmd, run_cmd = [argv[1]], [argv[2]]
    first = int(argv[3]) if len(argv) > 3 else 1000
    count = int(argv[4]) if len(argv) > 4 else 300
    near = tempfile.mkdtemp(prefix="pathhop-sweep-")
    other = peers.other_volume(near, "pathhop-sweep-")
    failed = 0
    try:
        for seed in range(first, first + count):
            wrong = try_setup(seed, list_cmd, run_cmd, other)
            if wrong:
                failed += 1
                print(wrong)
    finally:
        os.rmdir(near)
        if other:
            os.rmdir(other)
    print("preview_sweep: %d of %d setups disagree" % (failed, count))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
