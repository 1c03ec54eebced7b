#!/usr/bin/env bash
# Builds everything and runs every test: all tests on the normal build; then the unit tests and
# the peer tests labelled "sanitize" once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Without debug information the builds take a third less time, and with the same flags the
# compiler cache serves the second build every object that is not instrumented; a developer's
# own build keeps full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 \
  -DKALVREN_SANITIZE=ON -DKALVREN_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 600 -L 'unit|sanitize')

# The fuzz targets need clang and only the libraries they read with, not the tests.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 \
  -DCMAKE_CXX_COMPILER=clang++ -DKALVREN_FUZZ=ON -DKALVREN_TESTS=OFF -DKALVREN_BENCHMARKS=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
(cd build-fuzz && ctest --output-on-failure -j "$jobs" --timeout 300 -L fuzz)
