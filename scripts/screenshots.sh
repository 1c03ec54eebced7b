#!/usr/bin/env bash
# Renders every screenshot of the screen tests under Xvfb, with the real X11 platform and the
# system's fonts, into build/screenshots/<Suite.Test>/<name>.png. Builds the screen tests first.
# Screen tests over real peers, and swaps through the screens, take part when their file has a
# screenshot test; they start their peers on loopback as usual.
#   scripts/screenshots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0
fi
# One test program per area and kind (see tests/CMakeLists.txt): the screens' unit tests, the
# screens' peer tests when a file of theirs has a screenshot test, and likewise the swaps
# through the screens of two wallet processes.
targets=unit_ui
if grep -rlq --include='*PeerTest.cpp' 'Screenshot' tests/ui; then targets+=" peer_ui"; fi
if grep -rlq --include='*EndToEndTest.cpp' 'Screenshot' tests/e2e; then targets+=" e2e_e2e"; fi
cmake --build "$build" -j 4 --target $targets
rm -rf "$build/screenshots"
for target in $targets; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/$target" --gtest_filter='*Screenshot*'
done
find "$build/screenshots" -name '*.png' | sort
