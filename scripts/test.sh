#!/usr/bin/env bash
# Builds everything and runs every test: all tests on the normal build; then the unit tests and
# the peer tests labelled "sanitize" once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; then each fuzz target for a bounded time.
# Each phase prints its time as a line "== phase <name>: <seconds> s".
set -euo pipefail
cd "$(dirname "$0")/.."

phase_start=$SECONDS
end_phase() {
  echo "== phase $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

bash scripts/install-deps.sh
end_phase dependencies

jobs=$(nproc)
# The test passes run two more tests than there are cores (twice as many on two cores): a peer or
# end-to-end test spends half its time or more waiting (on its peers' answers, on blocks, on
# time-outs), so one test per core leaves the cores idle that long. Many more at once on a large
# machine only crowds the peers' start-ups. The fuzz targets each fuzz for a fixed time and keep
# one core each.
test_jobs=$((jobs + 2))
# The unit tests start no peers and spend much of their time on their own timers: in the normal
# pass four per core keep the cores busier (on two cores the unit tests took a fifth less time
# than at two more than cores).
unit_jobs=$((4 * jobs))
# Runs the tests of build folder $1: the unit tests first, $2 at once, then those that the
# ctest options after them select. Both sets run even when the first fails; the status is that of
# the whole. The tests run in groups, a few tests of one suite in one run of their program
# (scripts/test-groups.py): started one by one, most of a test's time went to its program's start
# and its peers' (a node started, a chain mined, for one test).
run_tests() {
  local status=0 groups="$1/test-groups"
  python3 scripts/test-groups.py "$1" "$groups"
  (cd "$groups" && ctest --output-on-failure -j "$2" --timeout 600 -L '^unit$') || status=$?
  (cd "$groups" && ctest --output-on-failure -j "$test_jobs" --timeout 600 "${@:3}") || status=$?
  return "$status"
}
export QT_QPA_PLATFORM=offscreen

# shellcheck source=SCRIPTDIR/configure-build.sh
source scripts/configure-build.sh
configure build
cmake --build build -j "$jobs"
end_phase build
run_tests build "$unit_jobs" -LE '^unit$'
end_phase tests

# The sanitizer pass builds only the programs of the tests it runs, as the normal build lists
# them, and then checks that it lists the very same tests.
sanitized_labels='unit|sanitize'
tests_of() { (cd "$1" && ctest -N -L "$sanitized_labels" | grep -E '^ *Test +#' | sed 's/^.*: //' | sort); }
programs=$(cd build && ctest -N -L "$sanitized_labels" --show-only=json-v1 | python3 -c '
import json, os, sys
build = os.getcwd()
programs = {os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"]
            if t.get("command") and t["command"][0].startswith(build + os.sep)}
print("\n".join(sorted(programs)))')
# The fuzzing build is the sanitizer build with libFuzzer's coverage feedback added to the
# libraries, so the same build makes the fuzz targets too.
configure build-sanitize -DKALVREN_FUZZ=ON
# shellcheck disable=SC2086 # one target per line
cmake --build build-sanitize -j "$jobs" --target $programs fuzz_targets
if ! diff <(tests_of build) <(tests_of build-sanitize); then
  echo "The sanitizer build lacks the tests above (lines with <) of the normal build." >&2
  exit 1
fi
end_phase sanitize-build
# Instrumented, the unit tests that move megabytes through sockets run several times slower and
# miss their time-outs at four per core: here they run two more than cores.
run_tests build-sanitize "$test_jobs" -L '^sanitize$'
end_phase sanitize-tests

(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 300 -L fuzz)
end_phase fuzz-tests
