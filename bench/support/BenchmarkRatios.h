#pragma once

namespace kalvren::bench {

// Runs the benchmarks picked on the command line and, after the usual report, prints each of
// our benchmarks against its raw baseline. A baseline is the same work done directly on the
// libraries below us, registered under the same name and arguments with the prefix "Raw":
// "RawKeccak256/65536" is the baseline of "Keccak256/65536". With repetitions the medians are
// compared. Returns the program's exit status: 1 when a benchmark failed (skipped with an
// error), so that a bench that no longer does its work fails the run that runs it.
int RunWithRatios(int argc, char** argv);

} // namespace kalvren::bench
