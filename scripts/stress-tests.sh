#!/usr/bin/env bash
# Runs chosen tests of a build folder again and again while the CPU is oversubscribed, to catch
# the tests that pass only on an idle machine.
#
#   scripts/stress-tests.sh [-b BUILD_DIR] [-n ROUNDS] [-g] [-j HALF_CORES] [-l LOAD] [-L LABEL_REGEX] [-R TEST_REGEX]
#
#   -b  the build folder whose tests run (default: build); it is not built here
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
# with its failure message, and at the end a line "== stress: F of T runs failed in N rounds".
# Exits 1 if any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
rounds=5
grouped=false
jobs=$((3 * $(nproc)))
load_per_core=2
selection=()
while getopts "b:n:gj:l:L:R:" option; do
  case "$option" in
    b) build=$OPTARG ;;
    n) rounds=$OPTARG ;;
    g) grouped=true ;;
    j) jobs=$OPTARG ;;
    l) load_per_core=$OPTARG ;;
    L) selection+=(-L "$OPTARG") ;;
    R) selection+=(-R "$OPTARG") ;;
    *) sed -n '5,19p' "$0" >&2; exit 2 ;;
  esac
done
[ ${#selection[@]} -gt 0 ] || selection=(-L '^(peer|e2e)$')
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "$build is no build folder with tests: configure and build it first." >&2
  exit 2
fi
command -v stress-ng >/dev/null || { echo "stress-ng is missing: run scripts/install-deps.sh." >&2; exit 2; }

build=$(cd "$build" && pwd)
if $grouped; then
  tests_dir=$build/test-groups
  python3 scripts/test-groups.py "$build" "$tests_dir"
else
  tests_dir=$build/test-single
  python3 scripts/test-groups.py --one-per-run "$build" "$tests_dir"
fi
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
echo "== stress: $load_cpus busy processes on $(nproc) cores; $rounds rounds of ${selection[*]} in $tests_dir, $jobs at once; logs in $results"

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

failed=0
runs=0
for round in $(seq 1 "$rounds"); do
  junit=$results/round-$round.xml
  status=0
  (cd "$tests_dir" && ctest -j "$jobs" --timeout 600 --output-junit "$junit" "${selection[@]}") \
    >"$results/round-$round.log" 2>&1 || status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$results/round-$round.log" || echo "no tests ran (ctest exited $status)")
  echo "== round $round: $summary"
  if [ -f "$junit" ]; then
    report_failures "$junit"
    runs=$((runs + $(grep -c '<testcase ' "$junit" || true)))
    failed=$((failed + $(grep -cE '<testcase [^>]*status="(fail|failed)"' "$junit" || true)))
  elif [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
  fi
done
echo "== stress: $failed of $runs runs failed in $rounds rounds"
[ "$failed" -eq 0 ]
