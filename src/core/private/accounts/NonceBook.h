#pragma once

#include "common/Numbers.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kalvren {

// Which nonces of each sending address are taken by transactions this process built but the
// node does not count yet. The node's "pending" count may lag behind (or, like ganache, equal
// "latest"), so two builds made at the same time would otherwise take the same nonce, and one
// of the two transactions would replace or refuse the other. Instance() is the live
// kalvren::ProcessStores's book, empty with each owner.
class NonceBook {
public:
    // How long a nonce stays held after its broadcast, or after a lease that nothing keeps,
    // unless released.
    static constexpr std::int64_t kLeaseSeconds = 120;

    static NonceBook& Instance();

    // The lowest nonce not below `nodeCount` that nothing holds, now leased. Addresses are
    // compared without regard to letter case.
    uint256_t Lease(const std::string& address, const uint256_t& nodeCount);
    // A build holds on to the leased nonce (see NonceLease): until it is sent or released, its
    // hold does not run out, however late the transaction goes out.
    void Keep(const std::string& address, const uint256_t& nonce);
    // The nonce's transaction went out: it stays taken until the hold runs out, even for a
    // build whose node count is older than the broadcast, and releasing it no longer frees it.
    void MarkSent(const std::string& address, const uint256_t& nonce);
    // Frees a leased nonce that was not broadcast; a sent one stays taken.
    void Release(const std::string& address, const uint256_t& nonce);

private:
    struct Hold {
        bool sent = false;
        std::int64_t expiresAt = 0;
    };
    using Holds = std::map<uint256_t, Hold>;

    static std::string KeyOf(const std::string& address);
    // Under the lock, hands the address's holds and its hold of `nonce` to `change`, when that
    // nonce is held and not sent.
    template <typename Change> void ChangeUnsentHold(const std::string& address, const uint256_t& nonce, Change change);

    std::mutex m_mutex;
    std::unordered_map<std::string, Holds> m_addresses;
};

} // namespace kalvren
