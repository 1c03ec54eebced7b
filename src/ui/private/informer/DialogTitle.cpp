#include "informer/DialogTitle.h"

#include <QWidget>

namespace kalvren::utils {

QString DialogTitle(const QWidget* parent, const QString& title)
{
    const QString window = parent ? parent->window()->windowTitle() : QString();
    return window.isEmpty() ? title : title + QStringLiteral(" - ") + window;
}

} // namespace kalvren::utils
