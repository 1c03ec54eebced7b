#pragma once

#include "bitcoin/Opcode.h"
#include "crypto/Hashes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kalvren::bitcoin {

// A Bitcoin script held as its bytes, with builders for the standard output patterns.
class Script {
public:
    Script() = default;
    explicit Script(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    // Pay-to-public-key: <key> OP_CHECKSIG.
    static Script PayPublicKey(const std::vector<std::uint8_t>& publicKey);
    // Pay-to-key-hash: OP_DUP OP_HASH160 <hash> OP_EQUALVERIFY OP_CHECKSIG.
    static Script PayKeyHash(const crypto::Hash160& keyHash);
    // Pay-to-script-hash: OP_HASH160 <hash> OP_EQUAL.
    static Script PayScriptHash(const crypto::Hash160& scriptHash);
    // Version-0 witness programs: OP_0 <20-byte key hash> and OP_0 <32-byte script hash>.
    static Script PayWitnessKeyHash(const crypto::Hash160& keyHash);
    static Script PayWitnessScriptHash(const crypto::Hash256& scriptHash);
    // OP_<required> <key>… OP_<count> OP_CHECKMULTISIG; throws std::out_of_range unless
    // 1 <= required <= count <= 16.
    static Script PayMultisig(int required, const std::vector<std::vector<std::uint8_t>>& publicKeys);

    Script& Add(Opcode opcode);
    // Pushes the data with the shortest operation, as script verification's minimal-data rule
    // demands: OP_0 for nothing, OP_1…OP_16 and OP_1NEGATE for those single bytes, a direct
    // push up to 75 bytes, then OP_PUSHDATA1/2/4.
    Script& AddPush(const std::vector<std::uint8_t>& data);
    template <std::size_t N> Script& AddPush(const std::array<std::uint8_t, N>& data)
    {
        return AddPush(std::vector<std::uint8_t>(data.begin(), data.end()));
    }

    const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }
    bool IsEmpty() const { return m_bytes.empty(); }
    // The bytes, with their length as a CompactSize in front when `withLength`.
    std::vector<std::uint8_t> Serialize(bool withLength) const;

    bool operator==(const Script& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const Script& other) const { return !(*this == other); }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace kalvren::bitcoin
