#pragma once

#include "api/IConfigurator.h"
#include "config/BlockchainSettings.h"
#include "config/Config.h"

#include <QUrl>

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

    bool GetConfig(config::Config& config) override
    {
        config = m_config;
        return true;
    }
    bool GetBlockchainSettings(config::BlockchainSettings&) override { return false; }

private:
    config::Config m_config;
};

} // namespace kalvren::test
