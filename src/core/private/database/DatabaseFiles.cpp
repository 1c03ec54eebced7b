#include "database/DatabaseFiles.h"

#include "common/Clock.h"
#include "common/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <utility>
#include <vector>

namespace kalvren::core::database {
namespace {

const QStringList kCompanionSuffixes = { "-wal", "-shm" };

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A name for the kept copy that neither it nor its companions share with a file already there.
QString FreeBackupName(const QString& file)
{
    const QString stem = file + "." + common::Clock::Now().toUTC().toString("yyyyMMdd-hhmmss");
    const auto taken = [](const QString& name) {
        return Exists(name) || Exists(name + kCompanionSuffixes[0]) || Exists(name + kCompanionSuffixes[1]);
    };
    QString name = stem;
    for (int i = 1; taken(name); ++i)
        name = stem + "-" + QString::number(i);
    return name;
}

} // namespace

void RestrictDatabaseFilesToOwner(const QString& file)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const QString& path : { file, file + kCompanionSuffixes[0], file + kCompanionSuffixes[1] }) {
        if (!QFileInfo::exists(path))
            continue;
        // Qt reports the owner's bits twice over (as owner and as user).
        if ((QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser)) == ownerOnly)
            continue;
        if (!QFile::setPermissions(path, ownerOnly)) {
            KLOG(log::Database, log::error) << "Cannot limit " << path << " to its owner";
        }
    }
}

bool MoveDatabaseFilesAside(const QString& file)
{
    if (!Exists(file))
        return false;
    const QString backup = FreeBackupName(file);
    std::vector<std::pair<QString, QString>> moved;
    for (const QString& suffix : { QString(), kCompanionSuffixes[0], kCompanionSuffixes[1] }) {
        const QString from = file + suffix;
        if (!Exists(from))
            continue;
        const QString to = backup + suffix;
        if (!QFile::rename(from, to)) {
            KLOG(log::Database, log::error) << "Cannot move " << from << " aside to " << to;
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                QFile::rename(it->second, it->first);
            return false;
        }
        moved.emplace_back(from, to);
    }
    KLOG(log::Database, log::info) << "Database " << file << " kept as " << backup;
    return true;
}

} // namespace kalvren::core::database
