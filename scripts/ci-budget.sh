#!/usr/bin/env bash
# Times the CI run (.ci/run) as a new machine would make it: a clean clone of the committed tree,
# pinned to two cores, with a compiler cache and a cache of the test peers' npm packages of its
# own that start empty. The developer's own caches are neither read nor changed, unless --warm
# asks to build with them.
#
#   bash scripts/ci-budget.sh [--warm] [--cores LIST] [--keep] [COMMIT]
#
#   --warm        use the caches as configured (the figure of a machine that ran the tests before)
#   --cores LIST  the CPUs to run on, as taskset takes them (default 0,1)
#   --keep        keep the clone and its builds (printed at the end) instead of removing them
#   COMMIT        what to run (default HEAD)
#
# Prints the time of each phase of the run and the whole; the run's output goes to a log file
# next to the clone. Exits with the run's status.
set -euo pipefail

warm=0 cores=0,1 keep=0 commit=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --warm) warm=1 ;;
    --cores) cores="$2"; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) commit="$1" ;;
  esac
  shift
done

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse --verify "$commit^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvren-ci-budget.XXXXXX")
log=$work.log
cleanup() {
  if [ "$keep" = 1 ]; then echo "Kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

git clone --quiet --no-checkout "$repo" "$work/src"
# The commit need not be on a branch (e.g. one made by `git commit-tree` to try a change).
git -C "$work/src" fetch --quiet origin "$commit"
git -C "$work/src" checkout --quiet --detach "$commit"
if [ "$warm" = 1 ]; then
  cache="the configured caches"
else
  export CCACHE_DIR=$work/ccache KALVREN_CACHE_DIR=$work/cache
  mkdir -p "$CCACHE_DIR"
  cache="empty caches"
fi

echo "CI run of $(git -C "$work/src" log -1 --format='%h %s' | cut -c1-72)"
echo "on CPUs $cores, with $cache; log: $log"
start=$SECONDS
status=0
taskset -c "$cores" "$work/src/.ci/run" >"$log" 2>&1 || status=$?
total=$((SECONDS - start))

grep -E '^== phase ' "$log" | sed 's/^== phase /  /' || true
printf '  whole run: %d s (%d min %02d s), %s\n' "$total" $((total / 60)) $((total % 60)) \
  "$([ "$status" = 0 ] && echo green || echo "FAILED with status $status, see the log")"
grep -E 'tests passed|tests failed out of' "$log" | sed 's/^/  /' || true
exit "$status"
