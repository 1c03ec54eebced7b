#include "config/ConfiguredNet.h"

#include "config/Config.h"
#include "config/KalvrenConfigurator.h"

#include <atomic>

namespace kalvren::config {
namespace {

enum class Net : int { Unsettled, Test, Main };

// One atomic value, so that concurrent first calls never see half of a settled answer.
std::atomic<Net> g_net { Net::Unsettled };

} // namespace

bool IsTestnetConfigured()
{
    const Net settled = g_net.load(std::memory_order_acquire);
    if (settled != Net::Unsettled)
        return settled == Net::Test;
    KalvrenConfigurator configurator;
    Config config;
    if (!configurator.GetConfig(config))
        return true;
    const bool testnet = config.IsTestnet();
    g_net.store(testnet ? Net::Test : Net::Main, std::memory_order_release);
    return testnet;
}

} // namespace kalvren::config
