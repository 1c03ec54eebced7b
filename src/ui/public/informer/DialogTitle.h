#pragma once

#include <QString>

class QWidget;

namespace kalvren::utils {

// The title of a dialog opened over `parent`'s window: `title`, a dash and the window's own
// title, which names the program and, where several wallets run, the wallet ("Send Bitcoin -
// Travoske • Ridad • Wallet 1"); `title` alone without a parent or a titled window.
QString DialogTitle(const QWidget* parent, const QString& title);

} // namespace kalvren::utils
