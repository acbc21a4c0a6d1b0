#!/usr/bin/env bash
# Checks the packages of the release and windows builds (their "package"
# targets): the manual pages lint clean, lintian finds no error in the .deb,
# the programs and pages unpacked from it run, and the zip holds what a
# Windows user needs, with a pathhop.exe that runs.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
deb=build/release/pathhop_${version}_$(dpkg --print-architecture).deb
zip=build/windows/pathhop-${version}-win64.zip
scratch=$(mktemp -d /tmp/pathhop-packages.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

echo "== mandoc -Tlint -W warning"
mandoc -Tlint -W warning build/release/man/pathhop.1 build/release/man/pathhop-list.1

echo "== lintian $deb"
lintian --fail-on error "$deb"

echo "== $deb unpacked into $scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/pathhop" '/?' | tr -d '\r' | tee "$scratch/usage"
grep -q '^ usage: pathhop.exe /J|S' "$scratch/usage"
"$scratch/root/usr/bin/pathhop-list" '/?' | tr -d '\r' >"$scratch/list-usage"
grep -q '^usage: pathhop-list' "$scratch/list-usage"
for page in pathhop pathhop-list; do
  MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/$page.1.gz" \
    >"$scratch/$page.txt" 2>"$scratch/$page.err"
  if [ -s "$scratch/$page.err" ]; then
    cat "$scratch/$page.err"
    exit 1
  fi
  grep -q "^     $page – \|^     $page — \|^     $page - " "$scratch/$page.txt"
  echo "man -l $page.1.gz: $(wc -l <"$scratch/$page.txt") lines, no warnings"
done

echo "== $zip"
python3 - "$zip" "$version" "$scratch" <<'PY'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
top = "pathhop-%s-win64/" % sys.argv[2]
want = sorted(top + n for n in ["pathhop.exe", "pathhop-list.exe", "README.txt", "LICENSE.txt",
                                "pathhop.txt", "pathhop-list.txt", "reliability.txt"])
if names != want:
    sys.exit("the zip holds %s, not %s" % (names, want))
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[3])
print("\n".join(names))
PY
scripts/with-wine.sh wine "$scratch/pathhop-${version}-win64/pathhop.exe" '/?' | tr -d '\r' \
  >"$scratch/exe-usage"
grep -q '^ usage: pathhop.exe /J|S' "$scratch/exe-usage"
echo "pathhop.exe from the zip runs under Wine"
