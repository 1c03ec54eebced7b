#pragma once

#include "bitcoin/Script.h"
#include "bitcoin/SignatureHash.h"
#include "bitcoin/Transaction.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kalvren::bitcoin {

using SecretKey = std::array<std::uint8_t, 32>;

// The signature that goes into an input script or witness: the DER-encoded ECDSA signature
// of the input's digest (RFC 6979 nonce, low S) followed by the sighash type byte. Empty when
// the key is no valid secp256k1 secret (an all-zero key among them) or the digest cannot be
// formed (see SignatureHash). Signing several inputs of one transaction passes its midstate.
std::optional<std::vector<std::uint8_t>> CreateEndorsement(const SecretKey& secretKey, const Script& scriptCode,
    const Transaction& transaction, std::uint32_t index, std::uint8_t sighashType, SignatureVersion version,
    std::uint64_t value, const WitnessV0Midstate* midstate = nullptr);

// The longest endorsement CreateEndorsement makes: a low-S DER signature of at most 71 bytes
// and the sighash type byte. A stand-in of this size settles a fee before signing.
constexpr std::size_t kMaxEndorsementSize = 72;

} // namespace kalvren::bitcoin
