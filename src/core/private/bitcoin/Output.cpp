#include "bitcoin/Output.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> Output::Serialize() const
{
    std::vector<std::uint8_t> out;
    ByteWriter writer(out);
    writer.WriteUint64(m_value);
    writer.WriteVarBytes(m_script.GetBytes());
    return out;
}

} // namespace kalvren::bitcoin
