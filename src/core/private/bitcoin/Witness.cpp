#include "bitcoin/Witness.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> Witness::Serialize() const
{
    std::vector<std::uint8_t> out;
    AppendTo(out);
    return out;
}

void Witness::AppendTo(std::vector<std::uint8_t>& out) const
{
    ByteWriter writer(out);
    writer.WriteVarInt(m_items.size());
    for (const auto& item : m_items)
        writer.WriteVarBytes(item);
}

} // namespace kalvren::bitcoin
