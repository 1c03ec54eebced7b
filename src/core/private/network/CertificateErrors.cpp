/*
 * Lets a TLS connection continue despite a self-signed certificate with another host name,
 * provided the certificate matches its pin. A lone error, or a third one such as expiry, refuses
 * it.
 */
#include "network/CertificateErrors.h"

namespace kalvren::core {

bool IsSelfSignedWithOtherName(const QList<QSslError>& errors)
{
    if (errors.size() != 2)
        return false;
    const auto first = errors[0].error();
    const auto second = errors[1].error();
    return (first == QSslError::HostNameMismatch && second == QSslError::SelfSignedCertificate)
        || (first == QSslError::SelfSignedCertificate && second == QSslError::HostNameMismatch);
}

bool AcceptPinnedSelfSigned(const QList<QSslError>& errors, const QString& host, quint16 port,
    const CertificatePins& pins, int logInstance)
{
    if (!IsSelfSignedWithOtherName(errors))
        return false;
    // Exactly one of the two errors is the self-signed one here, and their order is not fixed.
    const QSslError& selfSigned = errors[0].error() == QSslError::SelfSignedCertificate ? errors[0] : errors[1];
    return pins.Check(host, port, selfSigned.certificate(), logInstance);
}

} // namespace kalvren::core
