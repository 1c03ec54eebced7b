#pragma once

#include "api/IConfigurator.h"
#include "config/BlockchainSettings.h"
#include "config/Config.h"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kalvren::test {

// Hands out a configuration made by the test instead of reading the files.
class FixedConfigurator : public core::api::IConfigurator {
public:
    explicit FixedConfigurator(config::Config config) : m_config(std::move(config)) {}

    // A test-net configuration whose only server is the given Bitcoin node (Electrum) address.
    static FixedConfigurator WithBitcoinNode(const QUrl& address)
    {
        return FixedConfigurator(config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "servers", { { "bitcoin", { { "node", { { "address", address.toString().toStdString() } } } } } } } } },
        }));
    }

    // A test-net configuration whose only servers are the given Ethereum node and, when given,
    // block explorer with its API key.
    static FixedConfigurator WithEthereum(const std::string& nodeAddress,
        const std::optional<std::string>& explorerAddress = std::nullopt,
        const std::optional<std::string>& explorerApiKey = std::nullopt)
    {
        nlohmann::json ethereum = { { "node", { { "address", nodeAddress } } } };
        if (explorerAddress)
            ethereum["block-explorer"]["address"] = *explorerAddress;
        if (explorerApiKey)
            ethereum["block-explorer"]["api-key"] = *explorerApiKey;
        return FixedConfigurator(config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "servers", { { "ethereum", ethereum } } } } },
        }));
    }

    bool GetConfig(config::Config& config) override
    {
        config = m_config;
        return true;
    }
    bool GetBlockchainSettings(config::BlockchainSettings&) override { return false; }
    // No file: nothing to watch or read again.
    QString ConfigFileName() const override { return QString(); }
    Reread RereadConfig() override { return Reread::Unreadable; }

private:
    config::Config m_config;
};

} // namespace kalvren::test
