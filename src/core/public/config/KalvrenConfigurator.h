#pragma once

#include "api/IConfigurator.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kalvren::config {

// Serves the two configuration files, each read and parsed once per run (the life of the
// process's kalvren::ProcessStores, which keeps what was read), "config.json" again at each
// RereadConfig. Start-up writes missing files from the built-in defaults (InitConfigFile,
// InitBlockchainSettingsFile) and fills both caches (CacheAll) on the GUI thread before any
// worker runs.
class KalvrenConfigurator final : public kalvren::core::api::IConfigurator {
public:
    static QString GetConfigFileName();
    static QString GetBlockchainSettingsFileName();

    // Writes the file from the resource bundle when it is missing; an existing file is never touched.
    static void InitConfigFile();
    static void InitBlockchainSettingsFile();

    static void CacheAll();

    bool GetConfig(Config& config) override;
    bool GetBlockchainSettings(BlockchainSettings& settings) override;
    // GetConfigFileName.
    QString ConfigFileName() const override;
    // The network compared is the one the run's configuration selects (Config::IsTestnet of
    // what GetConfig serves, the test network while no file was read).
    Reread RereadConfig() override;

    // A JSON document read from a file, comments allowed; empty when the file cannot be read,
    // does not parse, or holds null.
    static std::optional<nlohmann::json> ReadJsonFile(const QString& fileName);
    // The same from the file's bytes.
    static std::optional<nlohmann::json> ParseJsonFile(const QByteArray& bytes);

    // Copies a resource to `fileName` through a temporary file and an atomic rename, unless
    // `fileName` exists. Returns whether the file exists afterwards.
    static bool CopyResourceWhenMissing(const QString& resource, const QString& fileName);
};

} // namespace kalvren::config
