#include "BenchmarkRatios.h"
#include "OncePerRun.h"

#include "process/ProcessStores.h"

#include <QApplication>

// Benchmarks of screens need an application object that can make widgets, off screen. The
// process stores are made first of what goes with it, so they are deleted last, after every
// benchmark's installation.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Travoske");
    QApplication::setApplicationName("Ridad");
    kalvren::bench::OncePerRun<kalvren::ProcessStores>();
    return kalvren::bench::RunWithRatios(argc, argv);
}
