#pragma once

#include "support/FixedConfigurator.h"
#include "wallet/Wallet.h"

namespace kalvren::test {

// A test-net wallet with the standard accounts BTC, ETH and USDT and no server configured:
// nothing leaves the machine and no balance or fee comes unless the test announces it. The key
// generator must have its entropy first.
struct ServerlessWallet {
    explicit ServerlessWallet(const char* databaseName)
        : configurator(config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "database-name", databaseName } } },
        }))
        , wallet(&configurator)
    {
    }

    FixedConfigurator configurator;
    Wallet wallet;
};

} // namespace kalvren::test
