"""Writes a text file for the Windows zip: CR LF line ends, and with --man
MANDOC a manual page rendered as plain text.

Usage: text_for_windows.py [--man MANDOC] INPUT OUTPUT"""

import re
import subprocess
import sys

args = sys.argv[1:]
mandoc = None
if args[0] == "--man":
    mandoc, args = args[1], args[2:]
source, target = args
if mandoc:
    text = subprocess.run([mandoc, "-T", "ascii", "-O", "width=78", source],
                          check=True, capture_output=True).stdout
    text = re.sub(rb".\x08", b"", text)  # bold and underline by overstrike
else:
    with open(source, "rb") as f:
        text = f.read()
with open(target, "wb") as f:
    f.write(text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
