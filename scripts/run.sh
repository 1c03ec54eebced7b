#!/usr/bin/env bash
# Builds the program in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVREN_BENCHMARKS=OFF
cmake --build build-release -j "$(nproc)"
program=build-release/src/ui/kalvren
if [ ! -x "$program" ]; then
  echo "The desktop program is not part of this build yet; the core library and its tests are." >&2
  exit 1
fi
exec "$program" "$@"
