#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace kalvren::test {

// A self-signed RSA certificate and its key, made at test time with the openssl tool and kept
// in a temporary folder for the fixture's life. Throws std::runtime_error when openssl fails.
class TestCertificate {
public:
    explicit TestCertificate(const QString& commonName);

    QString CertificatePath() const { return m_dir.filePath(QStringLiteral("server.cert")); }
    QString KeyPath() const { return m_dir.filePath(QStringLiteral("server.key")); }
    QSslCertificate Certificate() const;
    QSslKey Key() const;

private:
    QTemporaryDir m_dir;
};

} // namespace kalvren::test
