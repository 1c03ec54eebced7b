#include "keys/Bech32.h"

#include <array>

namespace bech32 {
namespace {

const char* const CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t CHECKSUM_SIZE = 6;
constexpr std::size_t MAX_LENGTH = 90;
constexpr std::uint32_t BECH32M_CONST = 0x2bc830a3;

// Character to 5-bit value, either letter case; -1 outside the character set.
const std::array<std::int8_t, 128>& CharsetReverse()
{
    static const std::array<std::int8_t, 128> table = [] {
        std::array<std::int8_t, 128> t {};
        t.fill(-1);
        for (std::int8_t i = 0; i < 32; ++i) {
            const char c = CHARSET[i];
            t[static_cast<unsigned char>(c)] = i;
            if (c >= 'a' && c <= 'z')
                t[static_cast<unsigned char>(c - 'a' + 'A')] = i;
        }
        return t;
    }();
    return table;
}

std::uint32_t EncodingConstant(Encoding encoding)
{
    return encoding == Encoding::BECH32M ? BECH32M_CONST : 1;
}

std::uint32_t PolyMod(const std::vector<std::uint8_t>& values)
{
    static const std::uint32_t generator[5] = { 0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3 };
    std::uint32_t chk = 1;
    for (const std::uint8_t value : values) {
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1)
                chk ^= generator[i];
        }
    }
    return chk;
}

// The human-readable part spread for the checksum: high bits of each character, a zero,
// then the low bits of each character.
std::vector<std::uint8_t> ExpandHrp(const std::string& hrp)
{
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    for (const char c : hrp)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (const char c : hrp)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 0x1f));
    return out;
}

std::vector<std::uint8_t> CreateChecksum(const std::string& hrp, const std::vector<std::uint8_t>& values, Encoding encoding)
{
    std::vector<std::uint8_t> enc = ExpandHrp(hrp);
    enc.insert(enc.end(), values.begin(), values.end());
    enc.resize(enc.size() + CHECKSUM_SIZE, 0);
    const std::uint32_t mod = PolyMod(enc) ^ EncodingConstant(encoding);
    std::vector<std::uint8_t> checksum(CHECKSUM_SIZE);
    for (std::size_t i = 0; i < CHECKSUM_SIZE; ++i)
        checksum[i] = static_cast<std::uint8_t>((mod >> (5 * (5 - i))) & 31);
    return checksum;
}

Encoding VerifyChecksum(const std::string& hrp, const std::vector<std::uint8_t>& values)
{
    std::vector<std::uint8_t> enc = ExpandHrp(hrp);
    enc.insert(enc.end(), values.begin(), values.end());
    const std::uint32_t check = PolyMod(enc);
    if (check == EncodingConstant(Encoding::BECH32))
        return Encoding::BECH32;
    if (check == EncodingConstant(Encoding::BECH32M))
        return Encoding::BECH32M;
    return Encoding::INVALID;
}

} // namespace

std::string encode(const std::string& hrp, const std::vector<std::uint8_t>& values, Encoding encoding)
{
    const std::vector<std::uint8_t> checksum = CreateChecksum(hrp, values, encoding);
    std::string out = hrp + '1';
    out.reserve(out.size() + values.size() + checksum.size());
    for (const std::uint8_t v : values)
        out += CHARSET[v & 31];
    for (const std::uint8_t v : checksum)
        out += CHARSET[v];
    return out;
}

DecodeResult decode(const std::string& text)
{
    bool lower = false;
    bool upper = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 33 || c > 126)
            return {};
        if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
    }
    if (lower && upper)
        return {};

    const std::size_t pos = text.rfind('1');
    if (text.size() > MAX_LENGTH || pos == std::string::npos || pos == 0 || pos + CHECKSUM_SIZE + 1 > text.size())
        return {};

    std::vector<std::uint8_t> values;
    values.reserve(text.size() - pos - 1);
    const auto& reverse = CharsetReverse();
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        const std::int8_t v = reverse[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return {};
        values.push_back(static_cast<std::uint8_t>(v));
    }

    std::string hrp = text.substr(0, pos);
    for (char& c : hrp) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const Encoding encoding = VerifyChecksum(hrp, values);
    if (encoding == Encoding::INVALID)
        return {};
    values.resize(values.size() - CHECKSUM_SIZE);
    return { encoding, std::move(hrp), std::move(values) };
}

} // namespace bech32
