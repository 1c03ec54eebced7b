#pragma once

#include "bitcoin/Uint256.h"
#include "crypto/Hashes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kalvren::bitcoin {

// A block's 80-byte header. Hashes are kept in digest order, as the header carries them; shown
// as text they are reversed.
struct BlockHeader {
    static constexpr std::size_t kSize = 80;

    std::int32_t version = 0;
    crypto::Hash256 prevHash {};
    crypto::Hash256 merkleRoot {};
    std::uint32_t time = 0;
    std::uint32_t bits = 0;
    std::uint32_t nonce = 0;

    // The header in `data`, which must hold exactly kSize bytes; none otherwise.
    static std::optional<BlockHeader> Parse(const std::uint8_t* data, std::size_t size);
    std::array<std::uint8_t, kSize> Serialise() const;

    // The double SHA-256 of the serialised header, in digest order.
    crypto::Hash256 Hash() const;
    // The hash as block explorers show it: reversed, 64 lower-case hex digits.
    std::string HashHex() const;
};

// A hash shown as text (reversed hex, 64 digits) in digest order; none for any other text.
std::optional<crypto::Hash256> HashFromHex(const std::string& text);
// The reverse of HashFromHex.
std::string HashToHex(const crypto::Hash256& hash);

// The target a compact `bits` encodes; none for an encoding that is negative, zero or overflows
// 256 bits: no header may claim one.
std::optional<Uint256> TargetFromBits(std::uint32_t bits);
// The compact encoding of a target, rounded down to its three most significant bytes.
std::uint32_t BitsFromTarget(const Uint256& target);
// The expected number of hashes behind a header of this target: 2^256 / (target + 1).
Uint256 WorkOf(const Uint256& target);
// Whether the header's hash, read as a number, is at most the target its bits encode; false for
// bits that encode no target.
bool MeetsItsTarget(const BlockHeader& header);
// The same for a header already hashed to `hash` (digest order) carrying `bits`.
bool HashMeetsTarget(const crypto::Hash256& hash, std::uint32_t bits);

} // namespace kalvren::bitcoin
