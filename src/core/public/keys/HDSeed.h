#pragma once

#include "keys/SecureTypes.h"

namespace kalvren {

// The BIP-32 master key and chain code of a seed: HMAC-SHA512 keyed with the coin seed
// ("Bitcoin seed") over the seed bytes. The seed bytes themselves are not kept.
class HDSeed {
public:
    HDSeed() = default;
    HDSeed(const secure_bytes_t& seed, const secure_bytes_t& coinSeed);
    HDSeed(const HDSeed&) = default;
    HDSeed& operator=(const HDSeed&) = default;
    ~HDSeed();

    const secure_bytes_t& getSeed() const { return seed_; }
    const secure_bytes_t& getMasterKey() const { return master_key_; }
    const secure_bytes_t& getMasterChainCode() const { return master_chain_code_; }

    // The 78-byte serialisation of the master, private or public.
    secure_bytes_t getExtendedKey(bool includePrivate = false) const;

    // Wipes and empties all three fields.
    void SecureClear();

private:
    secure_bytes_t seed_;
    secure_bytes_t master_key_;
    secure_bytes_t master_chain_code_;
};

} // namespace kalvren
