#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kalvren::test {

// A self-signed RSA certificate and its key, made at test time with the openssl tool and kept
// in a temporary folder. One pair per common name and process: the clients of a test process pin
// a server's certificate by host and port in the process's one data folder, and a later server
// given a port an earlier one had would otherwise meet the earlier pin. Throws
// std::runtime_error when openssl fails. Any thread.
class TestCertificate {
public:
    explicit TestCertificate(const QString& commonName);

    QString CertificatePath() const { return m_dir->filePath(QStringLiteral("server.cert")); }
    QString KeyPath() const { return m_dir->filePath(QStringLiteral("server.key")); }
    QSslCertificate Certificate() const;
    QSslKey Key() const;

private:
    std::shared_ptr<const QTemporaryDir> m_dir;
};

} // namespace kalvren::test
