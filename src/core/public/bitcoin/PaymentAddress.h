#pragma once

#include "bitcoin/Network.h"
#include "bitcoin/Script.h"
#include "crypto/Hashes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalvren::bitcoin {

// A Base58Check address: a version byte and a 20-byte key or script hash.
class PaymentAddress {
public:
    PaymentAddress(std::uint8_t version, const crypto::Hash160& hash) : m_version(version), m_hash(hash) {}

    // Empty unless the text is Base58 with a valid checksum around exactly 21 bytes.
    static std::optional<PaymentAddress> Decode(const std::string& text);
    std::string Encode() const;

    std::uint8_t GetVersion() const { return m_version; }
    const crypto::Hash160& GetHash() const { return m_hash; }

    // The pay-to-key-hash or pay-to-script-hash script, chosen by the network's version bytes;
    // empty when the version belongs to neither.
    std::optional<Script> OutputScript(const Network& network) const;

private:
    std::uint8_t m_version;
    crypto::Hash160 m_hash;
};

} // namespace kalvren::bitcoin
