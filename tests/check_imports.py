"""Fails unless the executable imports only DLLs that come with Windows.
Usage: check_imports.py OBJDUMP EXE"""

import re
import subprocess
import sys

WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}

dump = subprocess.run([sys.argv[1], "-p", sys.argv[2]], check=True,
                      capture_output=True, text=True).stdout
dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
print("imports:", ", ".join(sorted(dlls)))
extra = dlls - WINDOWS_DLLS
if not dlls or extra:
    print("needs DLLs that do not come with Windows:", ", ".join(sorted(extra)) or "(none found)")
    sys.exit(1)
