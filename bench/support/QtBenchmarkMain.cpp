#include "BenchmarkRatios.h"

#include <QCoreApplication>

// Benchmarks that use Qt's event loop, sockets or SQL driver plugins need an application
// object for the whole run.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return kalvren::bench::RunWithRatios(argc, argv);
}
