#include "support/TestCertificate.h"

#include "support/PeerStart.h"

#include <QFile>
#include <QProcess>

#include <map>
#include <mutex>
#include <stdexcept>

namespace kalvren::test {

namespace {

// The folder holding a new pair for `commonName`.
std::shared_ptr<const QTemporaryDir> MakePair(const QString& commonName)
{
    auto dir = std::make_shared<QTemporaryDir>();
    if (!dir->isValid())
        throw std::runtime_error("no temporary directory for a certificate");
    const QString keyPath = dir->filePath(QStringLiteral("server.key"));
    const QString certificatePath = dir->filePath(QStringLiteral("server.cert"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath,
            QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName });
    // Making the key is on the way to a peer's start: waited for as one.
    if (!openssl.waitForFinished(kPeerStartPatienceMs) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl req failed: " + openssl.readAll().toStdString());
    return dir;
}

} // namespace

TestCertificate::TestCertificate(const QString& commonName)
{
    // Kept to the process's end: servers of the process share the pair of their name.
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const QTemporaryDir>> made;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& pair = made[commonName];
    if (!pair)
        pair = MakePair(commonName);
    m_dir = pair;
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
