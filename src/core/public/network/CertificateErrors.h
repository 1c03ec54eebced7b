#pragma once

#include <QList>
#include <QSslError>

namespace kalvren::core {

// The one certificate complaint the program's servers are accepted with: exactly a self-signed
// certificate under a name other than the server's host name, and nothing else.
bool IsSelfSignedWithOtherName(const QList<QSslError>& errors);

} // namespace kalvren::core
