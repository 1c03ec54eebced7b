#!/usr/bin/env bash
# Runs chosen tests of a build folder again and again while the CPU is oversubscribed, to catch
# the tests that pass only on an idle machine.
#
#   scripts/stress-tests.sh [-b BUILD_DIR] [-k BUILD]... [-m] [-n ROUNDS] [-g] [-j HALF_CORES] [-l LOAD] [-L LABEL_REGEX] [-R TEST_REGEX]
#
#   -b  the clang build folder whose tests run (default: build)
#   -k  which of scripts/test.sh's builds the rounds run, once each per round: clang (the -b
#       folder), gcc (build-gcc) or sanitize (build-sanitize); repeat it for several (default:
#       clang)
#   -m  configure and build, as scripts/test.sh does, the programs of the selected tests in the
#       gcc and sanitize folders first (the clang folder must be built already: it names the
#       programs), CMAKE_BUILD_PARALLEL_LEVEL jobs at once (default: one per core); without it
#       no folder is built here
#   -n  how many times the tests run, one round after the other (default: 5)
#   -g  run the tests in the test groups of scripts/test.sh (scripts/test-groups.py) instead
#       of one test per process, as a developer's ctest runs them
#   -j  the halves of a core the tests running at once may hold, each test or group the share of
#       its label (scripts/test-groups.py) (default: three per core, as scripts/test.sh runs
#       the peer and end-to-end tests)
#   -l  busy processes per core beside the tests (default: 2)
#   -L, -R  ctest's label and name selections (regular expressions); without either, the peer
#       and end-to-end tests run
#
# While the rounds run, stress-ng keeps LOAD times as many busy processes as there are cores; they end
# with the script, however it ends. After each round the script prints every test that failed
# with its failure message, and at the end a line "== stress: F of T runs failed in N rounds" for
# each build.
# Exits 1 if any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
builds=()
make=false
rounds=5
grouped=false
jobs=$((3 * $(nproc)))
load_per_core=2
selection=()
while getopts "b:k:mn:gj:l:L:R:" option; do
  case "$option" in
    b) build=$OPTARG ;;
    k) builds+=("$OPTARG") ;;
    m) make=true ;;
    n) rounds=$OPTARG ;;
    g) grouped=true ;;
    j) jobs=$OPTARG ;;
    l) load_per_core=$OPTARG ;;
    L) selection+=(-L "$OPTARG") ;;
    R) selection+=(-R "$OPTARG") ;;
    *) sed -n '5,26p' "$0" >&2; exit 2 ;;
  esac
done
[ ${#selection[@]} -gt 0 ] || selection=(-L '^(peer|e2e)$')
[ ${#builds[@]} -gt 0 ] || builds=(clang)
command -v stress-ng >/dev/null || { echo "stress-ng is missing: run scripts/install-deps.sh." >&2; exit 2; }

# The folder of each build, and how scripts/test.sh configures it.
folder_of() {
  case "$1" in
    clang) echo "$build" ;;
    gcc) echo build-gcc ;;
    sanitize) echo build-sanitize ;;
    *) echo "-k takes clang, gcc or sanitize, not $1." >&2; return 2 ;;
  esac
}
configure_options_of() {
  case "$1" in
    gcc) echo "${gcc_options[*]}" ;;
    sanitize) echo -DKALVREN_FUZZ=ON ;;
  esac
}
for kind in "${builds[@]}"; do folder_of "$kind" >/dev/null; done

if $make; then
  [ -f "$build/CTestTestfile.cmake" ] || { echo "$build is no built clang folder: build it first." >&2; exit 2; }
  # The programs of the selected tests, as the clang build names them.
  programs=$(cd "$build" && ctest -N "${selection[@]}" --show-only=json-v1 | python3 -c '
import json, os, sys
build = os.getcwd()
programs = {os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"]
            if t.get("command") and t["command"][0].startswith(build + os.sep)}
print("\n".join(sorted(programs)))')
  # shellcheck source=SCRIPTDIR/configure-build.sh
  source scripts/configure-build.sh
  for kind in "${builds[@]}"; do
    [ "$kind" != clang ] || continue
    folder=$(folder_of "$kind")
    # shellcheck disable=SC2046 # one option a word
    [ -f "$folder/build.ninja" ] || configure "$folder" $(configure_options_of "$kind")
    # shellcheck disable=SC2086 # one target per line
    cmake --build "$folder" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target $programs
  done
fi

tests_dirs=()
for kind in "${builds[@]}"; do
  folder=$(folder_of "$kind")
  if [ ! -f "$folder/CTestTestfile.cmake" ]; then
    echo "$folder is no build folder with tests: configure and build it first (or pass -m)." >&2
    exit 2
  fi
  folder=$(cd "$folder" && pwd)
  if $grouped; then
    tests_dirs+=("$folder/test-groups")
    python3 scripts/test-groups.py "$folder" "$folder/test-groups"
  else
    tests_dirs+=("$folder/test-single")
    python3 scripts/test-groups.py --one-per-run "$folder" "$folder/test-single"
  fi
done
results=$(mktemp -d "${TMPDIR:-/tmp}/stress-tests.XXXXXX")
export QT_QPA_PLATFORM=offscreen

# stress-ng leads a process group of its own, so that its workers end with it.
load_cpus=$((load_per_core * $(nproc)))
setsid stress-ng --cpu "$load_cpus" --quiet >/dev/null 2>&1 &
load=$!
stop_load() {
  kill -TERM -- "-$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap stop_load EXIT
trap 'exit 130' INT TERM
echo "== stress: $load_cpus busy processes on $(nproc) cores; $rounds rounds of ${selection[*]} in ${tests_dirs[*]}, $jobs at once; logs in $results"

# Prints each failed test of a ctest JUnit file with its failure message: GoogleTest's failure
# lines where there are some, else the end of what the test printed (a crash, a time-out).
report_failures() {
  python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ET

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
        continue
    output = (case.findtext("system-out") or "").splitlines()
    message, inside = [], False
    for line in output:
        if ": Failure" in line or "ERROR: " in line or "Sanitizer" in line:
            inside = True
        elif line.startswith("[") and inside:
            inside = False
            message.append("")
        if inside:
            message.append(line)
    if not message:
        message = output[-25:]
    print(f"FAILED {case.get('name')} ({case.get('time', '?')} s)")
    print("\n".join("    " + line for line in message).rstrip())
EOF
}

declare -A failed runs
for kind in "${builds[@]}"; do
  failed[$kind]=0
  runs[$kind]=0
done
for round in $(seq 1 "$rounds"); do
  for index in "${!builds[@]}"; do
    kind=${builds[$index]}
    junit=$results/$kind-round-$round.xml
    status=0
    (cd "${tests_dirs[$index]}" && ctest -j "$jobs" --timeout 600 --output-junit "$junit" "${selection[@]}") \
      >"$results/$kind-round-$round.log" 2>&1 || status=$?
    summary=$(grep -E '^[0-9]+% tests passed' "$results/$kind-round-$round.log" || echo "no tests ran (ctest exited $status)")
    echo "== round $round, $kind: $summary"
    if [ -f "$junit" ]; then
      report_failures "$junit"
      runs[$kind]=$((runs[$kind] + $(grep -c '<testcase ' "$junit" || true)))
      failed[$kind]=$((failed[$kind] + $(grep -cE '<testcase [^>]*status="(fail|failed)"' "$junit" || true)))
    elif [ "$status" -ne 0 ]; then
      failed[$kind]=$((failed[$kind] + 1))
    fi
  done
done
total_failed=0
for kind in "${builds[@]}"; do
  echo "== stress: ${failed[$kind]} of ${runs[$kind]} runs failed in $rounds rounds ($kind)"
  total_failed=$((total_failed + failed[$kind]))
done
[ "$total_failed" -eq 0 ]
