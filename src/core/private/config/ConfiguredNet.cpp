#include "config/ConfiguredNet.h"

#include "config/Config.h"
#include "config/ConfigurationCache.h"
#include "config/KalvrenConfigurator.h"

namespace kalvren::config {

bool IsTestnetConfigured()
{
    using Net = ConfigurationCache::Net;
    std::atomic<Net>& net = ConfigurationCache::Live().net;
    const Net settled = net.load(std::memory_order_acquire);
    if (settled != Net::Unsettled)
        return settled == Net::Test;
    KalvrenConfigurator configurator;
    Config config;
    if (!configurator.GetConfig(config))
        return true;
    const bool testnet = config.IsTestnet();
    net.store(testnet ? Net::Test : Net::Main, std::memory_order_release);
    return testnet;
}

} // namespace kalvren::config
