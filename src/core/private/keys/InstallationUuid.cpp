#include "keys/InstallationUuid.h"

#include "common/Log.h"
#include "keys/OwnerOnlyFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace kalvren::keys {
namespace {

QUuid ReadUuid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // QLatin1String of the raw data stops at the first zero byte.
    const QByteArray line = file.readLine(256);
    return QUuid::fromString(QLatin1String(line.constData()));
}

// Keeps the unreadable file for inspection under a name no other file has.
bool MoveAside(const QString& path)
{
    const QString stem = path + ".unreadable-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddhhmmss");
    QString target = stem;
    for (int i = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
        target = stem + "-" + QString::number(i);
    return QFile::rename(path, target);
}

} // namespace

InstallationUuid LoadOrCreateInstallationUuid(const QString& path)
{
    const QFileInfo info(path);
    const bool present = info.exists() || info.isSymLink();
    if (present) {
        const QUuid uuid = ReadUuid(path);
        if (!uuid.isNull())
            return { uuid, true };
        KLOG(log::Common, log::error) << "Installation identity file " << path << " holds no uuid; replacing it";
        if (!MoveAside(path)) {
            KLOG(log::Common, log::error) << "Cannot move " << path << " aside; a new identity lasts for this run only";
            return { QUuid::createUuid(), false };
        }
    }
    const QUuid uuid = QUuid::createUuid();
    const bool stored = WriteOwnerOnlyFile(path, uuid.toString().toLatin1());
    if (!stored) {
        KLOG(log::Common, log::error) << "Cannot write installation identity file " << path
                                      << "; a new identity lasts for this run only";
    }
    return { uuid, stored };
}

} // namespace kalvren::keys
