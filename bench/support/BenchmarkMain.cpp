#include "BenchmarkRatios.h"

int main(int argc, char** argv) { return kalvren::bench::RunWithRatios(argc, argv); }
