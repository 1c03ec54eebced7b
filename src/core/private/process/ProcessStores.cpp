#include "process/ProcessStores.h"

#include "accounts/NonceBook.h"
#include "cache/GlobalCache.h"
#include "common/ProcessStore.h"
#include "config/ConfigurationCache.h"
#include "database/DatabaseStore.h"
#include "keys/InstallationUuid.h"
#include "keys/KeyGenerator.h"

#include <atomic>
#include <stdexcept>

namespace kalvren {
namespace {

std::atomic<bool> g_processStoresAlive { false };

} // namespace

// Made in the order of the members, destroyed in the reverse.
struct ProcessStores::Stores {
    config::ConfigurationCache configuration;
    core::database::DatabaseStore database;
    KeyGenerator keys;
    NonceBook nonces;
    core::cache::GlobalCache::Store values;
    keys::InstallationUuidCache installationUuid;
};

ProcessStores::ProcessStores()
{
    if (g_processStoresAlive.exchange(true))
        throw std::logic_error("A kalvren::ProcessStores lives already: the process has one at a time");
    try {
        m_stores = std::make_unique<Stores>();
    } catch (...) {
        g_processStoresAlive.store(false);
        throw;
    }
    Install(m_stores.get());
}

ProcessStores::~ProcessStores()
{
    // Nothing reaches a store while it is torn down.
    Install(nullptr);
    m_stores.reset();
    g_processStoresAlive.store(false);
}

void ProcessStores::Install(Stores* stores)
{
    common::ProcessStore<config::ConfigurationCache>::Install(stores ? &stores->configuration : nullptr);
    common::ProcessStore<core::database::DatabaseStore>::Install(stores ? &stores->database : nullptr);
    common::ProcessStore<KeyGenerator>::Install(stores ? &stores->keys : nullptr);
    common::ProcessStore<NonceBook>::Install(stores ? &stores->nonces : nullptr);
    common::ProcessStore<core::cache::GlobalCache::Store>::Install(stores ? &stores->values : nullptr);
    common::ProcessStore<keys::InstallationUuidCache>::Install(stores ? &stores->installationUuid : nullptr);
}

} // namespace kalvren
