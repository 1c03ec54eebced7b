#include "bitcoin/BlockHeader.h"

#include "crypto/Hex.h"

#include <algorithm>
#include <iterator>

namespace kalvren::bitcoin {
namespace {

std::uint32_t ReadUint32(const std::uint8_t* data)
{
    return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8)
        | (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

void WriteUint32(std::uint32_t value, std::uint8_t* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::optional<BlockHeader> BlockHeader::Parse(const std::uint8_t* data, std::size_t size)
{
    if (size != kSize)
        return std::nullopt;
    BlockHeader header;
    header.version = static_cast<std::int32_t>(ReadUint32(data));
    std::copy(data + 4, data + 36, header.prevHash.begin());
    std::copy(data + 36, data + 68, header.merkleRoot.begin());
    header.time = ReadUint32(data + 68);
    header.bits = ReadUint32(data + 72);
    header.nonce = ReadUint32(data + 76);
    return header;
}

std::array<std::uint8_t, BlockHeader::kSize> BlockHeader::Serialise() const
{
    std::array<std::uint8_t, kSize> bytes {};
    WriteUint32(static_cast<std::uint32_t>(version), bytes.data());
    std::copy(prevHash.begin(), prevHash.end(), bytes.begin() + 4);
    std::copy(merkleRoot.begin(), merkleRoot.end(), bytes.begin() + 36);
    WriteUint32(time, bytes.data() + 68);
    WriteUint32(bits, bytes.data() + 72);
    WriteUint32(nonce, bytes.data() + 76);
    return bytes;
}

crypto::Hash256 BlockHeader::Hash() const
{
    const auto bytes = Serialise();
    return crypto::DoubleSha256(bytes.data(), bytes.size());
}

std::string BlockHeader::HashHex() const { return HashToHex(Hash()); }

std::optional<crypto::Hash256> HashFromHex(const std::string& text)
{
    crypto::Hash256 hash {};
    if (text.size() != 2 * hash.size())
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    crypto::HexToBytes(bytes, text);
    if (bytes.size() != hash.size())
        return std::nullopt;
    std::copy(bytes.rbegin(), bytes.rend(), hash.begin());
    return hash;
}

std::string HashToHex(const crypto::Hash256& hash)
{
    return crypto::EncodeHex({ hash.rbegin(), hash.rend() });
}

std::optional<Uint256> TargetFromBits(std::uint32_t bits)
{
    const unsigned size = bits >> 24;
    const std::uint32_t mantissa = bits & 0x007fffff;
    if (mantissa == 0 || (bits & 0x00800000) != 0)
        return std::nullopt;
    if (size > 34 || (mantissa > 0xff && size > 33) || (mantissa > 0xffff && size > 32))
        return std::nullopt;
    const Uint256 target = size <= 3 ? Uint256(mantissa >> (8 * (3 - size))) : Uint256(mantissa) << (8 * (size - 3));
    if (target == Uint256())
        return std::nullopt;
    return target;
}

std::uint32_t BitsFromTarget(const Uint256& target)
{
    unsigned size = (target.BitLength() + 7) / 8;
    std::uint32_t mantissa = size <= 3 ? static_cast<std::uint32_t>(target.Low64() << (8 * (3 - size)))
                                       : static_cast<std::uint32_t>((target >> (8 * (size - 3))).Low64());
    // The mantissa's top bit would read as a sign.
    if ((mantissa & 0x00800000) != 0) {
        mantissa >>= 8;
        ++size;
    }
    return mantissa | (size << 24);
}

Uint256 WorkOf(const Uint256& target)
{
    // 2^256 does not fit; (2^256 - target - 1) / (target + 1) + 1 is the same quotient.
    return (~target) / (target + Uint256(1)) + Uint256(1);
}

bool MeetsItsTarget(const BlockHeader& header) { return HashMeetsTarget(header.Hash(), header.bits); }

bool HashMeetsTarget(const crypto::Hash256& hash, std::uint32_t bits)
{
    const auto target = TargetFromBits(bits);
    return target && Uint256::FromHash(hash) <= *target;
}

} // namespace kalvren::bitcoin
