#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvren::bitcoin {

// Appends values in Bitcoin's wire encoding: little-endian integers and CompactSize lengths.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    void WriteUint8(std::uint8_t value);
    void WriteUint32(std::uint32_t value);
    void WriteUint64(std::uint64_t value);
    void WriteVarInt(std::uint64_t value);
    void WriteBytes(const std::uint8_t* data, std::size_t size);
    void WriteBytes(const std::vector<std::uint8_t>& bytes);
    // The length as a CompactSize, then the bytes.
    void WriteVarBytes(const std::vector<std::uint8_t>& bytes);

    static std::size_t VarIntSize(std::uint64_t value);

private:
    std::vector<std::uint8_t>& m_out;
};

} // namespace kalvren::bitcoin
