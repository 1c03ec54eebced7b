#include "widgetutils/PointerCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace kalvren::utils {

void SetOverrideCursor(Qt::CursorShape shape)
{
    if (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    else
        QGuiApplication::setOverrideCursor(QCursor(shape));
}

} // namespace kalvren::utils
