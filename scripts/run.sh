#!/usr/bin/env bash
# Builds the program in release mode and starts it: only the program and what it links.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVREN_TESTS=OFF -DKALVREN_BENCHMARKS=OFF
if ! cmake --build build-release --target help | grep -q '^kalvren:'; then
  echo "The desktop program is not part of this build yet; the libraries, the order-book server and their tests are." >&2
  exit 1
fi
cmake --build build-release -j "$(nproc)" --target kalvren
exec build-release/src/ui/kalvren "$@"
