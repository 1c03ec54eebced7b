// "config.json" and "blockchain-settings.json" as the user may have edited them: any text is
// read without an exception, every setting falls back to its default where the file has none
// of the right type, and confirmation minimums stay within 1 to 100.

#include "config/BlockchainSettings.h"
#include "config/Config.h"
#include "config/KalvrenConfigurator.h"
#include "currency/ChainTable.h"
#include "support/FuzzInput.h"

#include <cstdint>

namespace {

using kalvren::fuzz::Require;

// The results are discarded because the check is that no getter throws: an exception leaving the
// fuzz target ends the run as a crash. A getter not called here goes untested by this target.
void ReadConfig(const kalvren::config::Config& config)
{
    (void)config.GetConfigVersion();
    (void)config.GetLogLevel();
    (void)config.GetNetType();
    (void)config.GetUpdateBalanceIntervalMs();
    (void)config.GetUpdateNetworkFeeIntervalMs();
    (void)config.GetUpdateHistoryIntervalMs();
    for (const auto& chain : kalvren::core::chains::Table()) {
        // A chain may lack either key, so each getter is asked just for a key that exists.
        if (chain.fee_ceiling.setting_key)
            (void)config.GetFeeCeiling(chain.fee_ceiling.setting_key);
        if (!chain.electrum_server_key.empty())
            (void)config.GetNodeServerAddress(chain.electrum_server_key);
    }
    (void)config.GetDatabaseName();
    (void)config.GetOrderServerAddress();
    (void)config.GetEthereumNodeServerAddress();
    (void)config.GetEthereumBlockExplorerServerAddress();
    (void)config.GetEthereumBlockExplorerApiKey();
    (void)config.IsTestnet();
}

// Both ends are allowed: 1 and 100 pass, 0 and 101 fail.
bool InRange(std::int32_t minimum) { return minimum >= 1 && minimum <= 100; }

void ReadSettings(const kalvren::config::BlockchainSettings& settings)
{
    // Currency, then token. The last pair names neither, so the minimums must stay in range for
    // empty names too.
    const char* const units[][2] = { { "BTC", "" }, { "ETH", "" }, { "ETH", "USDT" }, { "USDT", "USDT" }, { "", "" } };
    for (const auto& [currency, token] : units) {
        const auto minimums = settings.GetTransactionConfirmations(currency, token);
        Require(InRange(minimums.deploy) && InRange(minimums.fund) && InRange(minimums.redeem)
                && InRange(minimums.refund),
            "a confirmation minimum outside 1 to 100");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = kalvren::config::KalvrenConfigurator::ParseJsonFile(kalvren::fuzz::FuzzInput(data, size).Bytes());
    // Text that gives no document is a normal outcome, and the readers below need one to
    // dereference.
    if (!document)
        return 0;
    // The same document is read as both kinds of file, so one input exercises both readers
    // whichever settings it holds.
    ReadConfig(kalvren::config::Config(*document));
    ReadSettings(kalvren::config::BlockchainSettings(*document));
    return 0;
}
