#pragma once

#include <QString>

// Paths of the program's own files. Every directory lives under the data directory: the
// platform's writable application-data location, or the current directory when there is none.
// Each Create function makes its directory, parents included, when it is missing.
namespace kalvren::syspaths {

QString GetKalvrenConfigPath();
void CreateKalvrenConfigPath();

QString GetKalvrenBlockchainSettingsPath();
void CreateKalvrenBlockchainSettingsPath();

QString GetKalvrenKeysPath();
void CreateKalvrenKeysPath();

QString GetKalvrenUuidPath();
void CreateKalvrenUuidPath();

QString GetKalvrenDatabasePath();
void CreateKalvrenDatabasePath();

QString GetKalvrenLogsPath();
void CreateKalvrenLogsPath();

// The order-book server's statistics folder: "testnet" or "mainnet" under the data directory.
QString GetKalvrenOrderServerDatabasePath(bool testnet);
void CreateKalvrenOrderServerDatabasePath(bool testnet);

} // namespace kalvren::syspaths
