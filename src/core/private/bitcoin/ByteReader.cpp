#include "bitcoin/ByteReader.h"

namespace kalvren::bitcoin {

std::optional<std::uint64_t> ByteReader::ReadLittleEndian(std::size_t size)
{
    if (Left() < size)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(m_bytes[m_at + i]) << (8 * i);
    m_at += size;
    return value;
}

std::optional<std::uint8_t> ByteReader::ReadUint8()
{
    const auto value = ReadLittleEndian(1);
    return value ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value)) : std::nullopt;
}

std::optional<std::uint32_t> ByteReader::ReadUint32()
{
    const auto value = ReadLittleEndian(4);
    return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

std::optional<std::uint64_t> ByteReader::ReadUint64() { return ReadLittleEndian(8); }

std::optional<std::uint64_t> ByteReader::ReadVarInt()
{
    const std::size_t start = m_at;
    const std::optional<std::uint8_t> first = ReadUint8();
    if (!first)
        return std::nullopt;
    if (*first < 0xfd)
        return *first;
    const std::size_t size = *first == 0xfd ? 2 : *first == 0xfe ? 4 : 8;
    const std::uint64_t least = *first == 0xfd ? 0xfd : *first == 0xfe ? 0x10000 : 0x100000000ull;
    const std::optional<std::uint64_t> value = ReadLittleEndian(size);
    if (!value || *value < least) {
        m_at = start;
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> ByteReader::ReadBytes(std::uint64_t size)
{
    if (Left() < size)
        return std::nullopt;
    const auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at);
    m_at += static_cast<std::size_t>(size);
    return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(size));
}

std::optional<std::vector<std::uint8_t>> ByteReader::ReadVarBytes()
{
    const std::size_t start = m_at;
    const std::optional<std::uint64_t> size = ReadVarInt();
    std::optional<std::vector<std::uint8_t>> bytes = size ? ReadBytes(*size) : std::nullopt;
    if (!bytes)
        m_at = start;
    return bytes;
}

std::optional<std::uint8_t> ByteReader::Peek() const
{
    return Left() > 0 ? std::optional<std::uint8_t>(m_bytes[m_at]) : std::nullopt;
}

} // namespace kalvren::bitcoin
