// The desktop program. It takes no options of its own; Qt reads its usual ones. The run owns the
// process-wide stores.
#include "program/RunKalvren.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    kalvren::SetApplicationAttributes();
    QApplication app(argc, argv);
    return kalvren::RunKalvren(app);
}
