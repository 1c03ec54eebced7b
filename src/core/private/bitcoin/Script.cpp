#include "bitcoin/Script.h"

#include "bitcoin/ByteWriter.h"

#include <stdexcept>

namespace kalvren::bitcoin {

Script Script::PayPublicKey(const std::vector<std::uint8_t>& publicKey)
{
    Script script;
    script.AddPush(publicKey).Add(Opcode::CheckSig);
    return script;
}

Script Script::PayKeyHash(const crypto::Hash160& keyHash)
{
    Script script;
    script.Add(Opcode::Dup).Add(Opcode::Hash160).AddPush(keyHash).Add(Opcode::EqualVerify).Add(Opcode::CheckSig);
    return script;
}

Script Script::PayScriptHash(const crypto::Hash160& scriptHash)
{
    Script script;
    script.Add(Opcode::Hash160).AddPush(scriptHash).Add(Opcode::Equal);
    return script;
}

Script Script::PayWitnessKeyHash(const crypto::Hash160& keyHash)
{
    Script script;
    script.Add(Opcode::PushSize0).AddPush(keyHash);
    return script;
}

Script Script::PayWitnessScriptHash(const crypto::Hash256& scriptHash)
{
    Script script;
    script.Add(Opcode::PushSize0).AddPush(scriptHash);
    return script;
}

Script Script::PayMultisig(int required, const std::vector<std::vector<std::uint8_t>>& publicKeys)
{
    const int count = static_cast<int>(publicKeys.size());
    if (required < 1 || required > count || count > 16)
        throw std::out_of_range("multisig needs 1 <= required <= keys <= 16");
    Script script;
    script.Add(SmallNumberOpcode(required));
    for (const auto& key : publicKeys)
        script.AddPush(key);
    script.Add(SmallNumberOpcode(count)).Add(Opcode::CheckMultisig);
    return script;
}

Script& Script::Add(Opcode opcode)
{
    m_bytes.push_back(static_cast<std::uint8_t>(opcode));
    return *this;
}

Script& Script::AddPush(const std::vector<std::uint8_t>& data)
{
    const std::size_t size = data.size();
    if (size == 0)
        return Add(Opcode::PushSize0);
    if (size == 1 && data[0] >= 1 && data[0] <= 16)
        return Add(SmallNumberOpcode(data[0]));
    if (size == 1 && data[0] == 0x81)
        return Add(Opcode::PushNegative1);
    ByteWriter writer(m_bytes);
    if (size < static_cast<std::size_t>(Opcode::PushData1)) {
        writer.WriteUint8(static_cast<std::uint8_t>(size));
    } else if (size <= 0xff) {
        writer.WriteUint8(static_cast<std::uint8_t>(Opcode::PushData1));
        writer.WriteUint8(static_cast<std::uint8_t>(size));
    } else if (size <= 0xffff) {
        writer.WriteUint8(static_cast<std::uint8_t>(Opcode::PushData2));
        writer.WriteUint8(static_cast<std::uint8_t>(size));
        writer.WriteUint8(static_cast<std::uint8_t>(size >> 8));
    } else {
        writer.WriteUint8(static_cast<std::uint8_t>(Opcode::PushData4));
        writer.WriteUint32(static_cast<std::uint32_t>(size));
    }
    writer.WriteBytes(data);
    return *this;
}

std::vector<std::uint8_t> Script::Serialize(bool withLength) const
{
    std::vector<std::uint8_t> out;
    ByteWriter writer(out);
    if (withLength)
        writer.WriteVarInt(m_bytes.size());
    writer.WriteBytes(m_bytes);
    return out;
}

} // namespace kalvren::bitcoin
