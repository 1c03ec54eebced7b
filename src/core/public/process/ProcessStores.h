#pragma once

#include <memory>

namespace kalvren {

// The owner of everything the process keeps beyond any one object, made in this order: the
// configuration cache with the configured network, the database configuration with every
// thread's connection, the key generator with the wallet's secrets, the nonce book, the value
// cache and the installation uuid. The stores' own accessors (KeyGenerator::Instance,
// SqlDatabase::Instance, GlobalCache, IsTestnetConfigured, ...) reach the live owner's; used
// while no owner lives they write which store was used to standard error and abort.
//
// A program makes one on its main thread after its QCoreApplication and destroys it before
// that, when no other thread uses the stores any more. The destructor tears the stores down in
// the reverse order: the installation uuid, values and nonces forgotten, the secrets wiped,
// every database connection of every thread closed and removed, the database configuration
// and the configuration files' contents forgotten. An owner made afterwards starts clean.
class ProcessStores {
public:
    // Throws std::logic_error while another owner lives.
    ProcessStores();
    ~ProcessStores();
    ProcessStores(const ProcessStores&) = delete;
    ProcessStores& operator=(const ProcessStores&) = delete;

private:
    struct Stores;

    void Install(Stores* stores);

    std::unique_ptr<Stores> m_stores;
};

} // namespace kalvren
