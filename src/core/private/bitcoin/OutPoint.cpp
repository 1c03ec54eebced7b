#include "bitcoin/OutPoint.h"

#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {

std::vector<std::uint8_t> OutPoint::Serialize() const
{
    std::vector<std::uint8_t> out;
    ByteWriter writer(out);
    writer.WriteBytes(m_hash.data(), m_hash.size());
    writer.WriteUint32(m_index);
    return out;
}

} // namespace kalvren::bitcoin
