#include "bitcoin/Input.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> Input::Serialize() const
{
    std::vector<std::uint8_t> out = m_previousOutput.Serialize();
    ByteWriter writer(out);
    writer.WriteVarBytes(m_script.GetBytes());
    writer.WriteUint32(m_sequence);
    return out;
}

} // namespace kalvren::bitcoin
