#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kalvren::bitcoin {

// Reads values in Bitcoin's wire encoding from bytes it does not own, front to back. Each read
// gives none, and reads nothing, when the bytes left do not hold the value.
class ByteReader {
public:
    explicit ByteReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    std::optional<std::uint8_t> ReadUint8();
    std::optional<std::uint32_t> ReadUint32();
    std::optional<std::uint64_t> ReadUint64();
    // A CompactSize in its shortest encoding, as nodes demand; none for a longer one.
    std::optional<std::uint64_t> ReadVarInt();
    std::optional<std::vector<std::uint8_t>> ReadBytes(std::uint64_t size);
    // A CompactSize length, then that many bytes.
    std::optional<std::vector<std::uint8_t>> ReadVarBytes();

    // The next byte without reading it; none at the end.
    std::optional<std::uint8_t> Peek() const;
    std::size_t Left() const { return m_bytes.size() - m_at; }

private:
    std::optional<std::uint64_t> ReadLittleEndian(std::size_t size);

    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_at = 0;
};

} // namespace kalvren::bitcoin
