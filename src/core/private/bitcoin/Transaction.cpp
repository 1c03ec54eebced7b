#include "bitcoin/Transaction.h"

#include "bitcoin/ByteWriter.h"

#include <algorithm>
#include <set>

namespace kalvren::bitcoin {
namespace {

constexpr std::size_t kMaxBlockWeight = 4000000;

} // namespace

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

} // namespace kalvren::bitcoin
