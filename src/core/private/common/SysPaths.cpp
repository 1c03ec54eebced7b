#include "common/SysPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace kalvren::syspaths {
namespace {

QString DataDirectory()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return location.isEmpty() ? QDir::currentPath() : location;
}

void MakePath(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(".");
}

} // namespace

QString GetKalvrenConfigPath() { return DataDirectory(); }
void CreateKalvrenConfigPath() { MakePath(GetKalvrenConfigPath()); }

QString GetKalvrenBlockchainSettingsPath() { return DataDirectory(); }
void CreateKalvrenBlockchainSettingsPath() { CreateKalvrenConfigPath(); }

QString GetKalvrenKeysPath() { return DataDirectory(); }
void CreateKalvrenKeysPath() { CreateKalvrenConfigPath(); }

QString GetKalvrenUuidPath() { return DataDirectory(); }
void CreateKalvrenUuidPath() { CreateKalvrenConfigPath(); }

QString GetKalvrenDatabasePath() { return DataDirectory(); }
void CreateKalvrenDatabasePath() { CreateKalvrenConfigPath(); }

QString GetKalvrenLogsPath() { return QDir::fromNativeSeparators(DataDirectory() + "/logs"); }
void CreateKalvrenLogsPath() { MakePath(GetKalvrenLogsPath()); }

QString GetKalvrenOrderServerDatabasePath(bool testnet)
{
    return QDir::fromNativeSeparators(DataDirectory() + (testnet ? "/testnet" : "/mainnet"));
}
void CreateKalvrenOrderServerDatabasePath(bool testnet) { MakePath(GetKalvrenOrderServerDatabasePath(testnet)); }

} // namespace kalvren::syspaths
