#pragma once

#include "bitcoin/Script.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hashes.h"

#include <cstdint>

namespace kalvren::bitcoin {

// The sighash type byte that ends every endorsement.
namespace sighash {
constexpr std::uint8_t kAll = 0x01;
constexpr std::uint8_t kNone = 0x02;
constexpr std::uint8_t kSingle = 0x03;
constexpr std::uint8_t kAnyoneCanPay = 0x80;
} // namespace sighash

// Which digest a signature commits to: the original one of legacy scripts, or the BIP 143
// one of version-0 witness scripts.
enum class SignatureVersion { Legacy, WitnessV0 };

// The parts of the BIP 143 digest that all inputs of one transaction share: the hashes of its
// outpoints, sequences and outputs. Computed once, they make signing every input linear in the
// transaction's size; they stay valid while the inputs and outputs are left as they were
// (witnesses may change).
class WitnessV0Midstate {
public:
    explicit WitnessV0Midstate(const Transaction& transaction);

    const crypto::Hash256& HashPrevouts() const { return m_hashPrevouts; }
    const crypto::Hash256& HashSequence() const { return m_hashSequence; }
    const crypto::Hash256& HashOutputs() const { return m_hashOutputs; }

private:
    crypto::Hash256 m_hashPrevouts;
    crypto::Hash256 m_hashSequence;
    crypto::Hash256 m_hashOutputs;
};

// The digest input `index` of `transaction` signs. `scriptCode` is taken as given (the
// executed script after its last OP_CODESEPARATOR); `value`, the satoshi of the spent output,
// enters only the BIP 143 digest. Throws std::out_of_range for an index outside the inputs,
// and std::invalid_argument for a legacy SIGHASH_SINGLE without an output at that index,
// whose digest would be the constant 1 that signs any transaction.
// A BIP 143 digest may pass the transaction's midstate to skip computing it again.
crypto::Hash256 SignatureHash(const Transaction& transaction, std::uint32_t index, const Script& scriptCode,
    std::uint8_t sighashType, SignatureVersion version, std::uint64_t value,
    const WitnessV0Midstate* midstate = nullptr);

} // namespace kalvren::bitcoin
