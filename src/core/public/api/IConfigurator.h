#pragma once

namespace kalvren::config {
class Config;
class BlockchainSettings;
} // namespace kalvren::config

namespace kalvren::core::api {

// Hands out the parsed configuration files to every component that reads settings.
class IConfigurator {
public:
    virtual ~IConfigurator() = default;
    // Fills `config` with the parsed "config.json"; false when the file could not be read.
    virtual bool GetConfig(kalvren::config::Config& config) = 0;
    // Fills `settings` with the parsed "blockchain-settings.json"; false when it could not be read.
    virtual bool GetBlockchainSettings(kalvren::config::BlockchainSettings& settings) = 0;
};

} // namespace kalvren::core::api
