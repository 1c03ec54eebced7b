#!/usr/bin/env bash
# Builds everything and runs every test: all tests on the normal build, then those labelled
# "interop" against ElectrumX when ../shared/electrumx is there; the libraries, the unit tests and
# the benchmarks once more built with g++, its unit tests run and each benchmark run once, briefly;
# then the unit tests and the peer tests labelled "sanitize"
# once more under AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target for a
# bounded time.
# Each phase prints its time and the machine's load as a line
# "== phase <name>: <seconds> s, load <1-min> <5-min> <15-min> at its end, <highest 1-min> at most, <cores> cores".
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
# The highest one-minute load average of the phase, sampled every few seconds.
load_samples=$(mktemp "${TMPDIR:-/tmp}/kalvren-load.XXXXXX")
(while sleep 3; do cut -d' ' -f1 /proc/loadavg >>"$load_samples"; done) &
load_sampler=$!
trap 'kill "$load_sampler" 2>/dev/null || true; rm -f "$load_samples"' EXIT

phase_start=$SECONDS
end_phase() {
  local load highest
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  highest=$( (cut -d' ' -f1 /proc/loadavg; cat "$load_samples") | sort -g | tail -n 1)
  : >"$load_samples"
  echo "== phase $1: $((SECONDS - phase_start)) s, load $load at its end, $highest at most, $cores cores"
  phase_start=$SECONDS
}

bash scripts/install-deps.sh
end_phase dependencies

jobs=$cores
# Each test and test group declares the share of the machine it holds while it runs at its busiest,
# in halves of a core, the nodes, servers and wallets it starts included (ctest's PROCESSORS, by its
# label or the test's own: scripts/test-groups.py), and ctest keeps what runs at once within the
# halves a pass allows. (Ten groups at once, each with its nodes and wallets, held the load at four
# times the cores, and requests then missed their deadlines.) Over a pass the groups hold about half
# their declared share: within two halves per core the highest load was 1.1 times the cores on eight
# cores, and on two cores the pass took twice as long as it needs to. The peer and end-to-end pass
# runs within three halves per core, which keeps its load under twice the cores on two cores or
# sixty-four. A group that holds more than a pass allows runs alone. The fuzz targets each fuzz for
# a fixed time and keep one core each.
# The unit tests start no peers and spend much of their time on their own timers: at half a core
# each, two run per core.
unit_halves=$((2 * cores))
test_halves=$((3 * cores))
# Runs the tests of build folder $1: the unit tests first, within $2 halves of a core, then those
# that the ctest options after them select, within $test_halves, each group given 20 minutes (a
# group of swaps behind slow links on a busy two-core machine takes several). Both sets run even
# when the first fails; the status is that of the whole. The tests run in groups, a few tests of one suite
# in one run of their program (scripts/test-groups.py): started one by one, most of a test's time
# went to its program's start and its peers' (a node started, a chain mined, for one test).
run_tests() {
  local status=0 groups="$1/test-groups"
  python3 scripts/test-groups.py "$1" "$groups"
  (cd "$groups" && ctest --output-on-failure -j "$2" --timeout 600 -L '^unit$') || status=$?
  if [ $# -gt 2 ]; then
    (cd "$groups" && ctest --output-on-failure -j "$test_halves" --timeout 1200 "${@:3}") || status=$?
  fi
  return "$status"
}
export QT_QPA_PLATFORM=offscreen

# shellcheck source=SCRIPTDIR/configure-build.sh
source scripts/configure-build.sh
configure build
cmake --build build -j "$jobs"
end_phase build
run_tests build "$unit_halves" -LE '^(unit|interop)$'
end_phase tests

# The wallet against real ElectrumX servers, from the folder beside the project.
if [ -d ../shared/electrumx ]; then
  (cd build/test-groups && ctest --output-on-failure -j "$test_halves" --timeout 1200 -L '^interop$')
  end_phase interop-tests
else
  echo "interop tests skipped: no ../shared/electrumx"
fi

# Debian's default compiler builds the libraries, the unit tests and the benchmarks too, in a
# folder of its own (the compiler cache keeps its objects apart from clang's): where clang and g++
# differ, say in the order in which they evaluate a call's arguments, a unit test fails here.
configure build-gcc "${gcc_options[@]}"
cmake --build build-gcc -j "$jobs" --target unit_tests benchmarks
end_phase gcc-build
run_tests build-gcc "$unit_halves"
end_phase gcc-tests

# Each benchmark runs once, as briefly as it can, so that one that crashes or whose run fails
# fails the pass; its figures, from a debug build on a busy machine, mean nothing here. The order
# server's many clients come as 20 rather than 200, and only 10,000 of them come and leave at
# once, not 20,000 too (on eight busy cores the 20,000 took two of the pass's eight minutes).
bench_status=0
for bench in build-gcc/bench/*Bench; do
  echo "== $(basename "$bench")"
  KALVREN_BENCH_CLIENTS=20 "$bench" --benchmark_min_time=0.001 --benchmark_repetitions=1 \
    --benchmark_filter=-ClientsComeAndLeave/20000 || {
    echo "$(basename "$bench") failed" >&2
    bench_status=1
  }
done
end_phase gcc-benchmarks
[ "$bench_status" = 0 ] || exit 1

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
# miss their time-outs at four per core: here they hold a core each.
run_tests build-sanitize "$cores" -L '^sanitize$'
end_phase sanitize-tests

(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 300 -L fuzz)
end_phase fuzz-tests
