#include "bitcoin/ByteWriter.h"

namespace kalvren::bitcoin {
namespace {

// One append per value, not one per byte.
void WriteLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int size)
{
    std::uint8_t bytes[8];
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    out.insert(out.end(), bytes, bytes + size);
}

} // namespace

void ByteWriter::WriteUint8(std::uint8_t value) { m_out.push_back(value); }

void ByteWriter::WriteUint32(std::uint32_t value) { WriteLittleEndian(m_out, value, 4); }

void ByteWriter::WriteUint64(std::uint64_t value) { WriteLittleEndian(m_out, value, 8); }

void ByteWriter::WriteVarInt(std::uint64_t value)
{
    if (value < 0xfd) {
        WriteUint8(static_cast<std::uint8_t>(value));
    } else if (value <= 0xffff) {
        WriteUint8(0xfd);
        WriteLittleEndian(m_out, value, 2);
    } else if (value <= 0xffffffff) {
        WriteUint8(0xfe);
        WriteLittleEndian(m_out, value, 4);
    } else {
        WriteUint8(0xff);
        WriteLittleEndian(m_out, value, 8);
    }
}

void ByteWriter::WriteBytes(const std::uint8_t* data, std::size_t size) { m_out.insert(m_out.end(), data, data + size); }

void ByteWriter::WriteBytes(const std::vector<std::uint8_t>& bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }

void ByteWriter::WriteVarBytes(const std::vector<std::uint8_t>& bytes)
{
    WriteVarInt(bytes.size());
    WriteBytes(bytes);
}

std::size_t ByteWriter::VarIntSize(std::uint64_t value)
{
    if (value < 0xfd)
        return 1;
    if (value <= 0xffff)
        return 3;
    if (value <= 0xffffffff)
        return 5;
    return 9;
}

} // namespace kalvren::bitcoin
