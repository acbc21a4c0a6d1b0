#!/usr/bin/env bash
# Makes each fault of scripts/mutations.txt, one at a time, in a scratch
# copy of the tree, builds it (the debug preset) and runs the tests that
# must catch it; reports every fault that they let pass. Not part of the
# test command: run it after a change to the product code or the tests.
#
#   scripts/mutate.sh [--check] [NAME...]
#
# With names, only those faults. --check only checks that each search
# text is still found, exactly once, in the tree as it is. The copy and
# its build go to MUTATE_DIR (default /tmp/pathhop-mutate), the tests'
# output to MUTATE_DIR/logs. The tests first run without any fault and
# must pass there, with PATHHOP_REQUIRE_PEERS=1, so that a skip is never
# taken for a catch.
#
# Exit status: 0 when every fault was caught, 1 when one passed its tests
# or did not build, 2 when a search text is no longer found or the tests
# fail without any fault.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=${MUTATE_DIR:-/tmp/pathhop-mutate}
check_only=
if [[ ${1:-} == --check ]]; then
  check_only=1
  shift
fi

# The faults' data: list [NAME...], get NAME KEY, check ROOT NAME,
# apply ROOT NAME, copy DESTINATION (the tree's files, as they are now).
faults() {
  python3 - "$source_dir/scripts/mutations.txt" "$@" <<'EOF'
import os, shutil, subprocess, sys

def parse(path):
    faults, fault, section = {}, None, None
    for line in open(path, encoding="latin-1").read().split("\n"):
        if section and line.startswith("== "):
            print("mutate.sh: the block before %s has no >>>" % line, file=sys.stderr)
            sys.exit(2)
        if section:
            if section == "search" and line == "=== replace":
                section = "replace"
            elif line == ">>>":
                section = None
            else:
                fault[section].append(line)
        elif line == "<<< search":
            section = "search"
        elif line.startswith("== "):
            fault = faults[line[3:].strip()] = {"search": [], "replace": []}
        elif line.strip() and not line.startswith("#"):
            key, _, value = line.partition(":")
            fault[key.strip()] = value.strip()
    for f in faults.values():
        f["search"] = "".join(l + "\n" for l in f["search"])
        f["replace"] = "".join(l + "\n" for l in f["replace"])
    return faults

def fail(text):
    print("mutate.sh: " + text, file=sys.stderr)
    sys.exit(2)

def found_once(root, name, fault):
    path = os.path.join(root, fault["file"])
    text = open(path, encoding="latin-1").read() if os.path.exists(path) else ""
    count = text.count(fault["search"])
    if count != 1:
        fail("FAULT %s: its search text is found %d times in %s, not once: refresh it in "
             "scripts/mutations.txt" % (name, count, fault["file"]))
    return path, text

data, command, args = sys.argv[1], sys.argv[2], sys.argv[3:]
faults = parse(data)
if command == "list":
    for name in args:
        if name not in faults:
            fail("no fault %s in scripts/mutations.txt" % name)
    print("\n".join(args or faults))
elif command == "get":
    print(faults[args[0]][args[1]])
elif command == "check":
    found_once(args[0], args[1], faults[args[1]])
elif command == "apply":
    fault = faults[args[1]]
    path, text = found_once(args[0], args[1], fault)
    with open(path, "w", encoding="latin-1") as f:
        f.write(text.replace(fault["search"], fault["replace"]))
elif command == "copy":
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in sorted(set(listed.decode("latin-1").split("\0")) - {""}):
        if os.path.lexists(name):
            os.makedirs(os.path.join(args[0], os.path.dirname(name)), exist_ok=True)
            shutil.copy2(name, os.path.join(args[0], name), follow_symlinks=False)
EOF
}

listed=$(faults list "$@")
mapfile -t names <<<"$listed"
for name in "${names[@]}"; do faults check "$source_dir" "$name"; done
if [[ -n $check_only ]]; then
  echo "mutate.sh: every search text of ${#names[@]} faults is found once"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work/tree" "$work/logs" "$work/originals"
faults copy "$work/tree"
cd "$work/tree"
build=$work/tree/build/debug
echo "mutate.sh: building the copy in $work/tree"
cmake --preset debug >"$work/logs/configure.log" 2>&1
cmake --build --preset debug >"$work/logs/build.log" 2>&1

export PATHHOP_REQUIRE_PEERS=1
# Runs one test ("ctest REGEX" or "e2e MODULE..."); its output goes
# to the log given.
run_test() {
  local kind=${1%% *} what=${1#* } log=$2
  case $kind in
    ctest) ctest --preset debug -R "$what" --output-on-failure >"$log" 2>&1 ;;
    e2e)
      (cd tests/e2e &&
        PATHHOP_CMD=$build/pathhop PATHHOP_LIST_CMD=$build/pathhop-list \
        PATHHOP_FAULT_LIBRARY=$build/tests/libfault_inject.so PATHHOP_BUILD=linux \
        PATHHOP_SOURCE_DIR=$work/tree PATHHOP_FIGURES=$work/figures \
        PYTHONPATH=$work/tree/tests:$work/tree/tools \
        python3 -m unittest -v "$what") >"$log" 2>&1 ;;
    *) echo "mutate.sh: unknown test kind in: $1" >&2; return 2 ;;
  esac
}

declare -A tests=()
for name in "${names[@]}"; do tests[$(faults get "$name" test)]=1; done
i=0
for check in "${!tests[@]}"; do
  i=$((i + 1))
  if ! run_test "$check" "$work/logs/without-faults-$i.log"; then
    echo "mutate.sh: without any fault, $check fails: see $work/logs/without-faults-$i.log" >&2
    exit 2
  fi
  echo "passes without faults: $check"
done

passed=0
for name in "${names[@]}"; do
  file=$(faults get "$name" file)
  check=$(faults get "$name" test)
  cp -p "$file" "$work/originals/$name"
  faults apply "$work/tree" "$name"
  if ! cmake --build --preset debug >"$work/logs/$name.build.log" 2>&1; then
    echo "NOT BUILT  $name: $(faults get "$name" what) (see logs/$name.build.log)"
    passed=$((passed + 1))
  elif run_test "$check" "$work/logs/$name.log"; then
    echo "PASSED     $name: $(faults get "$name" what); $check does not fail"
    passed=$((passed + 1))
  else
    echo "caught     $name: $(faults get "$name" what); by $check"
  fi
  cp -p "$work/originals/$name" "$file"
  touch "$file"
done
echo "mutate.sh: ${#names[@]} faults, $((${#names[@]} - passed)) caught, $passed not"
[[ $passed -eq 0 ]]
