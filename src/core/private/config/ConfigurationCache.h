#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace kalvren::config {

// What one run has read of its configuration: each file as it was first read ("config.json" as
// KalvrenConfigurator::RereadConfig last served it), and the network the configuration selects.
// Owned by kalvren::ProcessStores; filled on first use and then only read but for that reread,
// so any other change of a file on disk is seen by the next run.
struct ConfigurationCache {
    struct Document {
        bool filled = false;
        bool success = false;
        nlohmann::json document;
    };
    enum class Net : int { Unsettled, Test, Main };

    // The live owner's cache; see common/ProcessStore.h.
    static ConfigurationCache& Live();

    std::mutex documentsMutex;
    Document config;
    Document blockchainSettings;
    // One atomic value, so that concurrent first calls never see half of a settled answer.
    std::atomic<Net> net { Net::Unsettled };
};

} // namespace kalvren::config
