#include "bitcoin/Transaction.h"

#include "bitcoin/ByteReader.h"
#include "bitcoin/ByteWriter.h"

#include <algorithm>
#include <set>

namespace kalvren::bitcoin {
namespace {

constexpr std::size_t kMaxBlockWeight = 4000000;
// The legacy size of a "transaction" that could be a Merkle tree's inner node.
constexpr std::size_t kInnerNodeSize = 64;
// The fewest bytes an input (outpoint, empty script, sequence) and an output (value, empty
// script) take: a count above the bytes left over these is refused before anything is reserved.
constexpr std::size_t kLeastInputSize = 41;
constexpr std::size_t kLeastOutputSize = 9;

std::optional<std::vector<Input>> ReadInputs(ByteReader& reader)
{
    const std::optional<std::uint64_t> count = reader.ReadVarInt();
    if (!count || *count > reader.Left() / kLeastInputSize)
        return std::nullopt;
    std::vector<Input> inputs;
    inputs.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto hash = reader.ReadBytes(crypto::Hash256 {}.size());
        const auto index = reader.ReadUint32();
        const auto script = reader.ReadVarBytes();
        const auto sequence = reader.ReadUint32();
        if (!hash || !index || !script || !sequence)
            return std::nullopt;
        crypto::Hash256 spent {};
        std::copy(hash->begin(), hash->end(), spent.begin());
        inputs.emplace_back(OutPoint(spent, *index), Script(*script), *sequence);
    }
    return inputs;
}

std::optional<std::vector<Output>> ReadOutputs(ByteReader& reader)
{
    const std::optional<std::uint64_t> count = reader.ReadVarInt();
    if (!count || *count > reader.Left() / kLeastOutputSize)
        return std::nullopt;
    std::vector<Output> outputs;
    outputs.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto value = reader.ReadUint64();
        const auto script = reader.ReadVarBytes();
        if (!value || !script)
            return std::nullopt;
        outputs.emplace_back(*value, Script(*script));
    }
    return outputs;
}

std::optional<Witness> ReadWitness(ByteReader& reader)
{
    const std::optional<std::uint64_t> count = reader.ReadVarInt();
    // Each item takes at least its length byte.
    if (!count || *count > reader.Left())
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> items;
    items.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        std::optional<std::vector<std::uint8_t>> item = reader.ReadVarBytes();
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return Witness(std::move(items));
}

} // namespace

std::optional<Transaction> Transaction::Parse(const std::vector<std::uint8_t>& bytes)
{
    ByteReader reader(bytes);
    const std::optional<std::uint32_t> version = reader.ReadUint32();
    if (!version)
        return std::nullopt;
    const bool segwit = reader.Peek() == std::optional<std::uint8_t>(0x00);
    if (segwit && (reader.ReadUint8() != std::optional<std::uint8_t>(0x00) || reader.ReadUint8() != std::optional<std::uint8_t>(0x01)))
        return std::nullopt;
    std::optional<std::vector<Input>> inputs = ReadInputs(reader);
    std::optional<std::vector<Output>> outputs = inputs ? ReadOutputs(reader) : std::nullopt;
    if (!outputs)
        return std::nullopt;
    Transaction transaction(*version, std::move(*inputs), std::move(*outputs), 0);
    if (segwit) {
        for (Input& input : transaction.m_inputs) {
            std::optional<Witness> witness = ReadWitness(reader);
            if (!witness)
                return std::nullopt;
            input.SetWitness(std::move(*witness));
        }
        if (!transaction.HasWitness())
            return std::nullopt;
    }
    const std::optional<std::uint32_t> lockTime = reader.ReadUint32();
    if (!lockTime || reader.Left() != 0)
        return std::nullopt;
    transaction.m_lockTime = *lockTime;
    return transaction;
}

bool Transaction::HasWitness() const
{
    return std::any_of(m_inputs.begin(), m_inputs.end(), [](const Input& input) { return !input.GetWitness().IsEmpty(); });
}

std::vector<std::uint8_t> Transaction::Serialize(bool withWitness) const
{
    const bool segwit = withWitness && HasWitness();
    std::vector<std::uint8_t> out;
    ByteWriter writer(out);
    writer.WriteUint32(m_version);
    if (segwit) {
        writer.WriteUint8(0x00); // marker
        writer.WriteUint8(0x01); // flag
    }
    writer.WriteVarInt(m_inputs.size());
    for (const auto& input : m_inputs)
        input.AppendTo(out);
    writer.WriteVarInt(m_outputs.size());
    for (const auto& output : m_outputs)
        output.AppendTo(out);
    if (segwit) {
        for (const auto& input : m_inputs)
            input.GetWitness().AppendTo(out);
    }
    writer.WriteUint32(m_lockTime);
    return out;
}

std::size_t Transaction::SerializedSize(bool withWitness) const { return Serialize(withWitness).size(); }

std::size_t Transaction::Weight() const { return SerializedSize(false) * 3 + SerializedSize(true); }

std::size_t Transaction::VirtualSize() const { return (Weight() + 3) / 4; }

crypto::Hash256 Transaction::Hash() const { return crypto::DoubleSha256(Serialize(false)); }

crypto::Hash256 Transaction::WitnessHash() const { return crypto::DoubleSha256(Serialize(true)); }

bool Transaction::IsValid() const
{
    if (m_inputs.empty() || m_outputs.empty())
        return false;
    std::uint64_t total = 0;
    for (const auto& output : m_outputs) {
        if (output.GetValue() > kMaxMoney)
            return false;
        total += output.GetValue();
        if (total > kMaxMoney)
            return false;
    }
    const OutPoint coinbase(crypto::Hash256 {}, 0xffffffff);
    std::set<OutPoint> spent;
    for (const auto& input : m_inputs) {
        if (input.GetPreviousOutput() == coinbase || !spent.insert(input.GetPreviousOutput()).second)
            return false;
    }
    return Weight() <= kMaxBlockWeight;
}

std::optional<Transaction> TransactionNamed(const std::vector<std::uint8_t>& bytes, const crypto::Hash256& txid)
{
    std::optional<Transaction> transaction = Transaction::Parse(bytes);
    if (!transaction || transaction->SerializedSize(false) == kInnerNodeSize || transaction->Hash() != txid)
        return std::nullopt;
    return transaction;
}

} // namespace kalvren::bitcoin
