# shellcheck shell=bash
# Sourced by the scripts that build the tests' tree: `configure DIR [cmake options...]`
# configures DIR as the test pass builds it; the options after DIR come last and win
# (`configure build-gcc -DCMAKE_CXX_COMPILER=g++`).
#
# Without debug information the builds take a third less time, and with the same compiler and
# flags the compiler cache serves the second build every object that is not instrumented; a
# developer's own build keeps full debug information. The passes use clang: the fuzz targets
# need it, so one instrumented build of the libraries serves both the sanitizer tests and the
# fuzz targets, and it compiles the tests faster than g++; one more pass builds the libraries,
# the unit tests and the benchmarks with g++, Debian's default compiler (gcc_options). Each
# target compiles its sources sixteen to a unity file: a test file spends most of its time parsing
# the same heavy headers, which a unity file parses once. (On two cores with no compiler cache,
# sixteen rather than eight took a fifth off the g++ build and a sixth off the clang one; a unity
# file then needs at most 1.3 GB.) Generated protobuf sources and sources with definitions of
# their own stay single; a developer's own build stays file by file for fast incremental builds.
configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 \
    -DCMAKE_CXX_COMPILER=clang++ -DKALVREN_BENCHMARKS=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 "${@:2}"
}
# The g++ pass's options after the folder: with the benchmarks.
gcc_options=(-DCMAKE_CXX_COMPILER=g++ -DKALVREN_BENCHMARKS=ON)
