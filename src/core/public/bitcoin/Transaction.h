#pragma once

#include "bitcoin/Input.h"
#include "bitcoin/Output.h"
#include "crypto/Hashes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kalvren::bitcoin {

// A Bitcoin transaction with its inputs (and their witnesses) and outputs.
class Transaction {
public:
    // The largest amount of satoshi that can exist, the bound of every output and their sum.
    static constexpr std::uint64_t kMaxMoney = 21000000ull * 100000000ull;

    Transaction() = default;
    Transaction(std::uint32_t version, std::vector<Input> inputs, std::vector<Output> outputs, std::uint32_t lockTime)
        : m_version(version), m_inputs(std::move(inputs)), m_outputs(std::move(outputs)), m_lockTime(lockTime)
    {
    }

    std::uint32_t GetVersion() const { return m_version; }
    std::uint32_t GetLockTime() const { return m_lockTime; }
    const std::vector<Input>& GetInputs() const { return m_inputs; }
    std::vector<Input>& GetInputs() { return m_inputs; }
    const std::vector<Output>& GetOutputs() const { return m_outputs; }

    void SetVersion(std::uint32_t version) { m_version = version; }
    void SetLockTime(std::uint32_t lockTime) { m_lockTime = lockTime; }
    void AddInput(Input input) { m_inputs.push_back(std::move(input)); }
    void AddOutput(Output output) { m_outputs.push_back(std::move(output)); }

    // The transaction whose wire form, legacy or segwit, is exactly `bytes`; none for anything
    // else: bytes missing or left over, a count the remaining bytes cannot hold, a segwit flag
    // other than 1, or the segwit form with no witness item at all (its legacy form is another
    // encoding of it, and nodes refuse the superfluous one). A transaction without inputs is
    // read as the segwit marker, as nodes read it.
    static std::optional<Transaction> Parse(const std::vector<std::uint8_t>& bytes);

    // Whether any input carries witness items.
    bool HasWitness() const;

    // The wire form. With `withWitness` and at least one witness, the segwit form (marker,
    // flag and the witnesses after the outputs); otherwise the legacy form.
    std::vector<std::uint8_t> Serialize(bool withWitness = true) const;
    std::size_t SerializedSize(bool withWitness = true) const;
    // Three times the legacy size plus the full size.
    std::size_t Weight() const;
    // The weight divided by four, rounded up: the size fee rates are quoted for.
    std::size_t VirtualSize() const;

    // Double SHA-256 of the legacy form (the txid) and of the full form (the wtxid), both in
    // internal byte order.
    crypto::Hash256 Hash() const;
    crypto::Hash256 WitnessHash() const;

    // The context-free consensus checks: inputs and outputs present, no output value or their
    // sum above kMaxMoney, no outpoint spent twice, no coinbase outpoint, weight within a block.
    bool IsValid() const;

private:
    std::uint32_t m_version = 1;
    std::vector<Input> m_inputs;
    std::vector<Output> m_outputs;
    std::uint32_t m_lockTime = 0;
};

// The transaction `bytes` hold when its txid (internal byte order) is `txid`; none for bytes
// that Transaction::Parse refuses, for another txid, and for a transaction whose legacy form is
// 64 bytes: a Merkle tree's inner node is the hash of 64 bytes, so a branch cut short proves one
// such "transaction" in a block. Nodes refuse them as well; no honest transaction is lost.
std::optional<Transaction> TransactionNamed(const std::vector<std::uint8_t>& bytes, const crypto::Hash256& txid);

} // namespace kalvren::bitcoin
