#pragma once

#include "network/CertificatePins.h"

#include <QList>
#include <QSslError>

namespace kalvren::core {

// The one certificate complaint the program's servers are accepted with: exactly a self-signed
// certificate under a name other than the server's host name, and nothing else.
bool IsSelfSignedWithOtherName(const QList<QSslError>& errors);

// Whether a TLS connection to `host`:`port` may go on despite `errors`: only for exactly that
// complaint, and only with the certificate pinned for the host and port (pinned on first use; a
// different one later is refused and logged on `logInstance`). A certificate the system trusts
// raises no complaint, so it never comes here and is never pinned.
bool AcceptPinnedSelfSigned(const QList<QSslError>& errors, const QString& host, quint16 port,
    const CertificatePins& pins, int logInstance);

} // namespace kalvren::core
