#include "bitcoin/Output.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> Output::Serialize() const
{
    std::vector<std::uint8_t> out;
    AppendTo(out);
    return out;
}

void Output::AppendTo(std::vector<std::uint8_t>& out) const
{
    ByteWriter writer(out);
    writer.WriteUint64(m_value);
    writer.WriteVarBytes(m_script.GetBytes());
}

} // namespace kalvren::bitcoin
