#pragma once

#include <QSslCertificate>
#include <QString>

namespace kalvren::core {

// Self-signed server certificates pinned on first use, one per host and port, in a JSON file
// ({"<host>:<port>": "<SHA-256 of the certificate, hex>"}) that only its owner may read or write.
// Every check reads the file anew under a lock file, so observers on other threads, or another
// run of the program, share the pins.
class CertificatePins {
public:
    // "certificate-pins.json" in the data folder.
    static QString DefaultFileName();

    explicit CertificatePins(QString fileName = DefaultFileName());

    // True when `certificate` is the one pinned for the host and port, or when none is pinned
    // yet and it could be pinned now. False for another certificate, logged on `logInstance`
    // with both fingerprints, and when the file cannot be read or written: without a pin held,
    // nothing is trusted.
    bool Check(const QString& host, quint16 port, const QSslCertificate& certificate, int logInstance) const;

    static QString Fingerprint(const QSslCertificate& certificate);

private:
    QString m_fileName;
};

} // namespace kalvren::core
