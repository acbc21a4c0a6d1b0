#!/usr/bin/env bash
# Builds pathhop and relocates the areas of a generated sample setup in a
# scratch directory, showing the stored paths, the base files and their
# messages before and after, and the preview of the run before the run.
# The JAM bases are tossed by crashmail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" demo
cmake --preset release -S "$top" >/dev/null
cmake --build --preset release >/dev/null
pathhop="$top/build/release/pathhop"
list="$top/build/release/pathhop-list"

demo=$(mktemp -d /tmp/pathhop-demo.XXXXXX)
cd "$demo"
python3 "$top/tools/make_sample.py"
echo "== Sample setup in $demo"
export PATHHOP_DRIVE_C="$demo/drive_c" PATHHOP_DRIVE_D="$demo/drive_d"
echo "== Drive C: is $PATHHOP_DRIVE_C, drive D: is $PATHHOP_DRIVE_D"
echo "== Areas of keelpost.cfg before:"
"$list" | tr -d '\r'
echo "== Base files before:"
(cd "$demo" && find drive_c drive_d -type f | sort)
echo "== Messages in the bases before (read by the public JAM and Squish formats):"
python3 "$top/tools/show_bases.py" drive_c drive_d
echo
echo "== pathhop-list /J /S /M 'D:\\NEWBASE'   (the preview: changes nothing)"
"$list" /J /S /M 'D:\NEWBASE' | tr -d '\r'
echo "== exit code: ${PIPESTATUS[0]} (0: the run will change every area without a stop)"
echo
echo "== pathhop /J /S /M 'D:\\NEWBASE'   (Enter supplied)"
printf '\r\n' | "$pathhop" /J /S /M 'D:\NEWBASE' | tr -d '\r'
echo "== exit code: ${PIPESTATUS[1]}"
echo
echo "== Areas of keelpost.cfg after:"
"$list" | tr -d '\r'
echo "== Base files after:"
(cd "$demo" && find drive_c drive_d -type f | sort)
echo "== Messages in the bases after (read by the public JAM and Squish formats):"
python3 "$top/tools/show_bases.py" drive_c drive_d
echo
echo "== areahop.log:"
tr -d '\r' < areahop.log
