#include "BenchmarkRatios.h"

#include <QApplication>

// Benchmarks of screens need an application object that can make widgets, off screen.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Travoske");
    QApplication::setApplicationName("Ridad");
    return kalvren::bench::RunWithRatios(argc, argv);
}
