#include "exchange/PairChoice.h"

namespace kalvren::exchange {

GetSideChoice ChooseGetSide(const QStringList& currencies, const QString& have, const QString& previousGet)
{
    GetSideChoice choice;
    for (const QString& name : currencies) {
        if (name != have)
            choice.names << name;
    }
    choice.row = static_cast<int>(choice.names.indexOf(previousGet));
    if (choice.row < 0 && !choice.names.isEmpty())
        choice.row = 0;
    return choice;
}

} // namespace kalvren::exchange
