#include "bitcoin/Input.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> Input::Serialize() const
{
    std::vector<std::uint8_t> out;
    AppendTo(out);
    return out;
}

void Input::AppendTo(std::vector<std::uint8_t>& out) const
{
    m_previousOutput.AppendTo(out);
    ByteWriter writer(out);
    writer.WriteVarBytes(m_script.GetBytes());
    writer.WriteUint32(m_sequence);
}

} // namespace kalvren::bitcoin
