#include "BenchmarkRatios.h"
#include "OncePerRun.h"

#include "process/ProcessStores.h"

#include <QCoreApplication>

// Benchmarks that use Qt's event loop, sockets or SQL driver plugins need an application
// object for the whole run. The process stores are made first of what goes with it, so they
// are deleted last, after every benchmark's installation.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kalvren::bench::OncePerRun<kalvren::ProcessStores>();
    return kalvren::bench::RunWithRatios(argc, argv);
}
