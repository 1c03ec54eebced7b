#pragma once

#include <QString>

namespace kalvren::config {
class Config;
class BlockchainSettings;
} // namespace kalvren::config

namespace kalvren::core::api {

// Hands out the parsed configuration files to every component that reads settings.
class IConfigurator {
public:
    // What a new read of the configuration's file came to.
    enum class Reread {
        // GetConfig hands out the file as it is now.
        Served,
        // The file cannot be read, does not parse, or there is none: nothing changed.
        Unreadable,
        // The file selects the other network, which a run cannot change to (its accounts,
        // addresses and database are of its own): nothing changed.
        OtherNetwork,
    };

    virtual ~IConfigurator() = default;
    // Fills `config` with the parsed "config.json"; false when the file could not be read.
    virtual bool GetConfig(kalvren::config::Config& config) = 0;
    // Fills `settings` with the parsed "blockchain-settings.json"; false when it could not be read.
    virtual bool GetBlockchainSettings(kalvren::config::BlockchainSettings& settings) = 0;
    // The file GetConfig serves, for a watch of its changes; empty when the configuration is no
    // file's.
    virtual QString ConfigFileName() const = 0;
    // Reads that file again for GetConfig to hand out from then on, unless the outcome says it
    // changed nothing. Thread of the configuration's watch (the GUI thread); GetConfig may run
    // meanwhile on any thread and gives the one or the other whole.
    virtual Reread RereadConfig() = 0;
};

} // namespace kalvren::core::api
