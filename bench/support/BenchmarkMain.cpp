/*
 * Runs the benchmarks without an application object, holding the process stores throughout.
 */
#include "BenchmarkRatios.h"

#include "process/ProcessStores.h"

int main(int argc, char** argv)
{
    const kalvren::ProcessStores stores;
    return kalvren::bench::RunWithRatios(argc, argv);
}
