"""Lists the areas of a keelpost.cfg: name, group letter, format, stored
path. Usage: list_areas.py [keelpost.cfg]"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keelcfg  # noqa: E402

GROUPS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"
FORMATS = {keelcfg.JAM: "JAM", keelcfg.SQUISH: "Squish"}


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "keelpost.cfg"
    with open(path, "rb") as f:
        data = f.read()
    out = sys.stdout.buffer
    for name, group, base_type, stored in keelcfg.read_areas(data):
        letter = GROUPS[group] if group < len(GROUPS) else "?"
        fmt = FORMATS.get(base_type, "type %d" % base_type)
        out.write(b"%-20s %s  %-7s %s\n" % (name, letter.encode(), fmt.encode(), stored))


main()
