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

} // namespace kalvren::core
