#include "database/DatabaseFiles.h"

#include "common/Clock.h"
#include "common/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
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

std::optional<QString> MoveDatabaseFilesAside(const QString& file)
{
    if (!Exists(file))
        return std::nullopt;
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
            return std::nullopt;
        }
        moved.emplace_back(from, to);
    }
    KLOG(log::Database, log::info) << "Database " << file << " kept as " << backup;
    return backup;
}

bool IsUnreadableDatabase(const QString& file)
{
    if (!QFileInfo(file).isFile())
        return false;
    const QString name = QStringLiteral("readability-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool unreadable = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        database.setDatabaseName(file);
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("PRAGMA quick_check;"))) {
                unreadable = !query.next() || query.value(0).toString() != QLatin1String("ok");
            } else {
                // SQLITE_CORRUPT and SQLITE_NOTADB; SQLITE_BUSY and the like say nothing of the file.
                const QString code = query.lastError().nativeErrorCode();
                unreadable = code == QLatin1String("11") || code == QLatin1String("26");
            }
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return unreadable;
}

} // namespace kalvren::core::database
