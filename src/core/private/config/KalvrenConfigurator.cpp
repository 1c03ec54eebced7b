#include "config/KalvrenConfigurator.h"

#include "common/ProcessStore.h"
#include "common/Resources.h"
#include "common/SysPaths.h"
#include "config/BlockchainSettings.h"
#include "config/Config.h"
#include "config/ConfigurationCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace kalvren::config {
namespace {

// The run's outcome of reading a file: filled once, then only read but for RereadConfig.
bool ReadCached(ConfigurationCache::Document ConfigurationCache::*which, const QString& fileName, nlohmann::json& out)
{
    ConfigurationCache& live = ConfigurationCache::Live();
    const std::lock_guard<std::mutex> lock(live.documentsMutex);
    ConfigurationCache::Document& cache = live.*which;
    if (!cache.filled) {
        auto document = KalvrenConfigurator::ReadJsonFile(fileName);
        cache.filled = true;
        cache.success = document.has_value();
        cache.document = document ? std::move(*document) : nlohmann::json();
    }
    if (cache.success)
        out = cache.document;
    return cache.success;
}

} // namespace

ConfigurationCache& ConfigurationCache::Live()
{
    return common::ProcessStore<ConfigurationCache>::Get("The configuration cache");
}

QString KalvrenConfigurator::GetConfigFileName()
{
    return QDir::fromNativeSeparators(syspaths::GetKalvrenConfigPath() + "/config.json");
}

QString KalvrenConfigurator::GetBlockchainSettingsFileName()
{
    return QDir::fromNativeSeparators(syspaths::GetKalvrenBlockchainSettingsPath() + "/blockchain-settings.json");
}

bool KalvrenConfigurator::CopyResourceWhenMissing(const QString& resource, const QString& fileName)
{
    if (QFileInfo::exists(fileName))
        return true;
    kalvren::InitResources();
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = source.readAll();
    QSaveFile destination(fileName);
    if (!destination.open(QIODevice::WriteOnly))
        return false;
    if (destination.write(content) != content.size()) {
        destination.cancelWriting();
        return false;
    }
    return destination.commit();
}

void KalvrenConfigurator::InitConfigFile()
{
    if (QFileInfo::exists(GetConfigFileName()))
        return;
    syspaths::CreateKalvrenConfigPath();
    CopyResourceWhenMissing(":/config/config.json", GetConfigFileName());
}

void KalvrenConfigurator::InitBlockchainSettingsFile()
{
    if (QFileInfo::exists(GetBlockchainSettingsFileName()))
        return;
    syspaths::CreateKalvrenBlockchainSettingsPath();
    CopyResourceWhenMissing(":/config/blockchain-settings.json", GetBlockchainSettingsFileName());
}

void KalvrenConfigurator::CacheAll()
{
    KalvrenConfigurator configurator;
    Config config;
    configurator.GetConfig(config);
    BlockchainSettings settings;
    configurator.GetBlockchainSettings(settings);
}

std::optional<nlohmann::json> KalvrenConfigurator::ReadJsonFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseJsonFile(file.readAll());
}

std::optional<nlohmann::json> KalvrenConfigurator::ParseJsonFile(const QByteArray& bytes)
{
    auto document = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false, true);
    if (document.is_discarded() || document.is_null())
        return std::nullopt;
    return document;
}

bool KalvrenConfigurator::GetConfig(Config& config)
{
    nlohmann::json document;
    if (!ReadCached(&ConfigurationCache::config, GetConfigFileName(), document))
        return false;
    config = Config(std::move(document));
    return true;
}

QString KalvrenConfigurator::ConfigFileName() const { return GetConfigFileName(); }

KalvrenConfigurator::Reread KalvrenConfigurator::RereadConfig()
{
    auto document = ReadJsonFile(GetConfigFileName());
    if (!document)
        return Reread::Unreadable;
    Config running;
    GetConfig(running);
    if (Config(*document).IsTestnet() != running.IsTestnet())
        return Reread::OtherNetwork;
    ConfigurationCache& live = ConfigurationCache::Live();
    const std::lock_guard<std::mutex> lock(live.documentsMutex);
    live.config.filled = true;
    live.config.success = true;
    live.config.document = std::move(*document);
    return Reread::Served;
}

bool KalvrenConfigurator::GetBlockchainSettings(BlockchainSettings& settings)
{
    nlohmann::json document;
    if (!ReadCached(&ConfigurationCache::blockchainSettings, GetBlockchainSettingsFileName(), document))
        return false;
    settings = BlockchainSettings(std::move(document));
    return true;
}

} // namespace kalvren::config
