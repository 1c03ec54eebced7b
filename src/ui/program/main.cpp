// The desktop program. It takes no options of its own; Qt reads its usual ones.
#include "process/ProcessStores.h"
#include "program/RunKalvren.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    kalvren::SetApplicationAttributes();
    QApplication app(argc, argv);
    const kalvren::ProcessStores stores;
    return kalvren::RunKalvren(app);
}
