#include "bitcoin/SignatureHash.h"

#include "bitcoin/ByteWriter.h"

#include <stdexcept>

namespace kalvren::bitcoin {
namespace {

std::uint8_t BaseType(std::uint8_t sighashType) { return sighashType & 0x1f; }

crypto::Hash256 LegacyHash(const Transaction& transaction, std::uint32_t index, const Script& scriptCode,
    std::uint8_t sighashType)
{
    const std::uint8_t base = BaseType(sighashType);
    const bool anyoneCanPay = (sighashType & sighash::kAnyoneCanPay) != 0;
    if (base == sighash::kSingle && index >= transaction.GetOutputs().size())
        throw std::invalid_argument("SIGHASH_SINGLE without a matching output");

    std::vector<Input> inputs;
    for (std::uint32_t i = 0; i < transaction.GetInputs().size(); ++i) {
        if (anyoneCanPay && i != index)
            continue;
        const Input& original = transaction.GetInputs()[i];
        std::uint32_t sequence = original.GetSequence();
        // NONE and SINGLE let the other inputs change their sequences.
        if (i != index && (base == sighash::kNone || base == sighash::kSingle))
            sequence = 0;
        inputs.emplace_back(original.GetPreviousOutput(), i == index ? scriptCode : Script(), sequence);
    }

    std::vector<Output> outputs;
    if (base == sighash::kSingle) {
        // Outputs before the signed one are blanked: value -1 and an empty script.
        outputs.assign(index, Output(0xffffffffffffffffull, Script()));
        outputs.push_back(transaction.GetOutputs()[index]);
    } else if (base != sighash::kNone) {
        outputs = transaction.GetOutputs();
    }

    const Transaction copy(transaction.GetVersion(), std::move(inputs), std::move(outputs), transaction.GetLockTime());
    std::vector<std::uint8_t> preimage = copy.Serialize(false);
    ByteWriter(preimage).WriteUint32(sighashType);
    return crypto::DoubleSha256(preimage);
}

crypto::Hash256 WitnessV0Hash(const Transaction& transaction, std::uint32_t index, const Script& scriptCode,
    std::uint8_t sighashType, std::uint64_t value, const WitnessV0Midstate& midstate)
{
    const std::uint8_t base = BaseType(sighashType);
    const bool anyoneCanPay = (sighashType & sighash::kAnyoneCanPay) != 0;
    const auto& outputs = transaction.GetOutputs();

    const crypto::Hash256 none {};
    const crypto::Hash256& hashPrevouts = anyoneCanPay ? none : midstate.HashPrevouts();
    const crypto::Hash256& hashSequence
        = anyoneCanPay || base == sighash::kSingle || base == sighash::kNone ? none : midstate.HashSequence();
    crypto::Hash256 hashOutputs {};
    if (base != sighash::kSingle && base != sighash::kNone)
        hashOutputs = midstate.HashOutputs();
    else if (base == sighash::kSingle && index < outputs.size())
        hashOutputs = crypto::DoubleSha256(outputs[index].Serialize());

    const Input& input = transaction.GetInputs()[index];
    std::vector<std::uint8_t> preimage;
    preimage.reserve(4 + 32 + 32 + 36 + 9 + scriptCode.GetBytes().size() + 8 + 4 + 32 + 4 + 4);
    ByteWriter writer(preimage);
    writer.WriteUint32(transaction.GetVersion());
    writer.WriteBytes(hashPrevouts.data(), hashPrevouts.size());
    writer.WriteBytes(hashSequence.data(), hashSequence.size());
    input.GetPreviousOutput().AppendTo(preimage);
    writer.WriteVarBytes(scriptCode.GetBytes());
    writer.WriteUint64(value);
    writer.WriteUint32(input.GetSequence());
    writer.WriteBytes(hashOutputs.data(), hashOutputs.size());
    writer.WriteUint32(transaction.GetLockTime());
    writer.WriteUint32(sighashType);
    return crypto::DoubleSha256(preimage);
}

} // namespace

WitnessV0Midstate::WitnessV0Midstate(const Transaction& transaction)
{
    std::vector<std::uint8_t> data;
    data.reserve(36 * transaction.GetInputs().size());
    for (const auto& input : transaction.GetInputs())
        input.GetPreviousOutput().AppendTo(data);
    m_hashPrevouts = crypto::DoubleSha256(data);

    data.clear();
    ByteWriter writer(data);
    for (const auto& input : transaction.GetInputs())
        writer.WriteUint32(input.GetSequence());
    m_hashSequence = crypto::DoubleSha256(data);

    data.clear();
    for (const auto& output : transaction.GetOutputs())
        output.AppendTo(data);
    m_hashOutputs = crypto::DoubleSha256(data);
}

crypto::Hash256 SignatureHash(const Transaction& transaction, std::uint32_t index, const Script& scriptCode,
    std::uint8_t sighashType, SignatureVersion version, std::uint64_t value, const WitnessV0Midstate* midstate)
{
    if (index >= transaction.GetInputs().size())
        throw std::out_of_range("no input at the index to sign");
    if (version == SignatureVersion::Legacy)
        return LegacyHash(transaction, index, scriptCode, sighashType);
    if (midstate)
        return WitnessV0Hash(transaction, index, scriptCode, sighashType, value, *midstate);
    return WitnessV0Hash(transaction, index, scriptCode, sighashType, value, WitnessV0Midstate(transaction));
}

} // namespace kalvren::bitcoin
