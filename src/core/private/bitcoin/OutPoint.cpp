#include "bitcoin/OutPoint.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> OutPoint::Serialize() const
{
    std::vector<std::uint8_t> out;
    AppendTo(out);
    return out;
}

void OutPoint::AppendTo(std::vector<std::uint8_t>& out) const
{
    ByteWriter writer(out);
    writer.WriteBytes(m_hash.data(), m_hash.size());
    writer.WriteUint32(m_index);
}

} // namespace kalvren::bitcoin
