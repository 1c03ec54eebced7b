#include <QCoreApplication>
#include <benchmark/benchmark.h>

// Benchmarks that use Qt's event loop, sockets or SQL driver plugins need an application
// object for the whole run.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
