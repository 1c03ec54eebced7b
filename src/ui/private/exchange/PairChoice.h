#pragma once

#include <QString>
#include <QStringList>

namespace kalvren::exchange {

// The currencies the Get side of a pair offers once the Have side is chosen.
struct GetSideChoice {
    // Every currency but the Have one, in account order.
    QStringList names;
    // The row to select: the previous Get currency when it is still offered, else the first;
    // -1 when nothing is offered.
    int row = -1;
};

// `currencies`: the display names of the wallet's accounts in account order.
GetSideChoice ChooseGetSide(const QStringList& currencies, const QString& have, const QString& previousGet);

} // namespace kalvren::exchange
