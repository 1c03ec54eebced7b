#!/usr/bin/env bash
# Builds everything and runs every test: all tests on the normal build, then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Without debug information (-g0, -g1 for the sanitizers' line numbers) the two builds take a
# third less time; a developer's own build keeps full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DKALVREN_SANITIZE=ON -DKALVREN_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs" --target unit_tests
(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 600 -L unit)
