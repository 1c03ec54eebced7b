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
    std::uint8_t sighashType, std::uint64_t value)
{
    const std::uint8_t base = BaseType(sighashType);
    const bool anyoneCanPay = (sighashType & sighash::kAnyoneCanPay) != 0;
    const auto& inputs = transaction.GetInputs();
    const auto& outputs = transaction.GetOutputs();

    crypto::Hash256 hashPrevouts {};
    if (!anyoneCanPay) {
        std::vector<std::uint8_t> data;
        for (const auto& input : inputs)
            ByteWriter(data).WriteBytes(input.GetPreviousOutput().Serialize());
        hashPrevouts = crypto::DoubleSha256(data);
    }

    crypto::Hash256 hashSequence {};
    if (!anyoneCanPay && base != sighash::kSingle && base != sighash::kNone) {
        std::vector<std::uint8_t> data;
        for (const auto& input : inputs)
            ByteWriter(data).WriteUint32(input.GetSequence());
        hashSequence = crypto::DoubleSha256(data);
    }

    crypto::Hash256 hashOutputs {};
    if (base != sighash::kSingle && base != sighash::kNone) {
        std::vector<std::uint8_t> data;
        for (const auto& output : outputs)
            ByteWriter(data).WriteBytes(output.Serialize());
        hashOutputs = crypto::DoubleSha256(data);
    } else if (base == sighash::kSingle && index < outputs.size()) {
        hashOutputs = crypto::DoubleSha256(outputs[index].Serialize());
    }

    const Input& input = inputs[index];
    std::vector<std::uint8_t> preimage;
    ByteWriter writer(preimage);
    writer.WriteUint32(transaction.GetVersion());
    writer.WriteBytes(hashPrevouts.data(), hashPrevouts.size());
    writer.WriteBytes(hashSequence.data(), hashSequence.size());
    writer.WriteBytes(input.GetPreviousOutput().Serialize());
    writer.WriteVarBytes(scriptCode.GetBytes());
    writer.WriteUint64(value);
    writer.WriteUint32(input.GetSequence());
    writer.WriteBytes(hashOutputs.data(), hashOutputs.size());
    writer.WriteUint32(transaction.GetLockTime());
    writer.WriteUint32(sighashType);
    return crypto::DoubleSha256(preimage);
}

} // namespace

crypto::Hash256 SignatureHash(const Transaction& transaction, std::uint32_t index, const Script& scriptCode,
    std::uint8_t sighashType, SignatureVersion version, std::uint64_t value)
{
    if (index >= transaction.GetInputs().size())
        throw std::out_of_range("no input at the index to sign");
    return version == SignatureVersion::Legacy ? LegacyHash(transaction, index, scriptCode, sighashType)
                                               : WitnessV0Hash(transaction, index, scriptCode, sighashType, value);
}

} // namespace kalvren::bitcoin
