#include "support/TestCertificate.h"

#include "support/PeerStart.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace kalvren::test {

TestCertificate::TestCertificate(const QString& commonName)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary directory for a certificate");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), KeyPath(), QStringLiteral("-out"), CertificatePath(),
            QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName });
    // Making the key is on the way to a peer's start: waited for as one.
    if (!openssl.waitForFinished(kPeerStartPatienceMs) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl req failed: " + openssl.readAll().toStdString());
}

QSslCertificate TestCertificate::Certificate() const
{
    QFile file(CertificatePath());
    file.open(QIODevice::ReadOnly);
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

QSslKey TestCertificate::Key() const
{
    QFile file(KeyPath());
    file.open(QIODevice::ReadOnly);
    return QSslKey(file.readAll(), QSsl::Rsa, QSsl::Pem);
}

} // namespace kalvren::test
