/*
 * Remembers the certificate first seen for each host and port in a JSON file and afterwards
 * accepts only that one. Check runs the whole sequence under a lock file: read the pins, compare,
 * and add an entry if there is none. Whatever keeps the pins from being read or saved counts as a
 * refusal.
 */
#include "network/CertificatePins.h"

#include "common/Log.h"
#include "common/SysPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include <optional>

namespace kalvren::core {
namespace {

constexpr int kLockWaitMs = 5000;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// An empty object for a missing file; nothing for one that cannot be read or parsed, which is
// never overwritten: that would drop every pin it holds.
std::optional<QJsonObject> ReadPins(const QString& fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

bool WritePins(const QString& fileName, const QJsonObject& pins)
{
    QSaveFile file(fileName);
    // Permissions are narrowed before any content is written, so the pins are not briefly readable
    // by others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly))
        return false;
    file.write(QJsonDocument(pins).toJson());
    return file.commit() && QFile::setPermissions(fileName, kOwnerOnly);
}

} // namespace

QString CertificatePins::DefaultFileName()
{
    return syspaths::GetKalvrenConfigPath() + QStringLiteral("/certificate-pins.json");
}

CertificatePins::CertificatePins(QString fileName) : m_fileName(std::move(fileName)) { }

QString CertificatePins::Fingerprint(const QSslCertificate& certificate)
{
    // The hash covers the whole certificate, so a renewed one differs even if it keeps the same
    // key.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

bool CertificatePins::Check(
    const QString& host, quint16 port, const QSslCertificate& certificate, int logInstance) const
{
    if (certificate.isNull())
        return false;
    // The port is part of the key, so two services on one host are pinned separately.
    const QString key = host + QLatin1Char(':') + QString::number(port);
    const QString seen = Fingerprint(certificate);

    // The lock file lies in the same directory, which must exist before the lock can be taken.
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    // Held until return. Without it, two processes adding different hosts could read the same old
    // file, and the later write would lose the other's pin.
    QLockFile lock(m_fileName + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        KLOG(logInstance, log::error) << "Certificate pins not readable: " << m_fileName << " is locked";
        return false;
    }
    auto pins = ReadPins(m_fileName);
    if (!pins) {
        KLOG(logInstance, log::error) << "Certificate pins not readable: " << m_fileName;
        return false;
    }
    const auto pinned = pins->constFind(key);
    if (pinned != pins->constEnd()) {
        if (pinned->toString() == seen)
            return true;
        KLOG(logInstance, log::error) << "Certificate of " << key << " refused: pinned " << pinned->toString()
                                      << ", offered " << seen;
        // The stored pin is kept, so a changed certificate stays refused until the entry is
        // removed from the file.
        return false;
    }
    pins->insert(key, seen);
    if (!WritePins(m_fileName, *pins)) {
        KLOG(logInstance, log::error) << "Certificate of " << key << " not pinned: " << m_fileName
                                      << " cannot be written";
        // Accepting an unsaved certificate would make the next connection a first use again, open
        // to a different one.
        return false;
    }
    KLOG(logInstance, log::info) << "Certificate of " << key << " pinned on first use: " << seen;
    return true;
}

} // namespace kalvren::core
