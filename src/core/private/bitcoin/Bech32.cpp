#include "bitcoin/Bech32.h"

#include <algorithm>
#include <cctype>

namespace kalvren::bitcoin::bech32 {
namespace {

constexpr const char* kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32Constant = 1;
constexpr std::size_t kMaxLength = 90;

std::uint32_t Polymod(const std::vector<std::uint8_t>& values)
{
    static constexpr std::uint32_t kGenerator[] = { 0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3 };
    std::uint32_t checksum = 1;
    for (std::uint8_t value : values) {
        const std::uint32_t top = checksum >> 25;
        checksum = ((checksum & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1)
                checksum ^= kGenerator[i];
        }
    }
    return checksum;
}

std::vector<std::uint8_t> ExpandPrefix(const std::string& prefix)
{
    std::vector<std::uint8_t> out;
    for (char c : prefix)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (char c : prefix)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
    return out;
}

// Regroups bits; without `pad` leftover bits must be fewer than `from` and all zero.
std::optional<std::vector<std::uint8_t>> ConvertBits(const std::vector<std::uint8_t>& in, int from, int to, bool pad)
{
    std::vector<std::uint8_t> out;
    std::uint32_t accumulator = 0;
    int bits = 0;
    const std::uint32_t mask = (1u << to) - 1;
    for (std::uint8_t value : in) {
        accumulator = (accumulator << from) | value;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & mask));
        }
    }
    if (pad) {
        if (bits > 0)
            out.push_back(static_cast<std::uint8_t>((accumulator << (to - bits)) & mask));
    } else if (bits >= from || ((accumulator << (to - bits)) & mask) != 0) {
        return std::nullopt;
    }
    return out;
}

bool IsWitnessV0ProgramSize(std::size_t size) { return size == 20 || size == 32; }

} // namespace

std::string EncodeWitnessV0(const std::string& prefix, const std::vector<std::uint8_t>& program)
{
    if (!IsWitnessV0ProgramSize(program.size()))
        return {};
    std::vector<std::uint8_t> data { 0 };
    const auto converted = ConvertBits(program, 8, 5, true);
    data.insert(data.end(), converted->begin(), converted->end());

    std::vector<std::uint8_t> values = ExpandPrefix(prefix);
    values.insert(values.end(), data.begin(), data.end());
    values.resize(values.size() + 6, 0);
    const std::uint32_t checksum = Polymod(values) ^ kBech32Constant;
    for (int i = 0; i < 6; ++i)
        data.push_back(static_cast<std::uint8_t>((checksum >> (5 * (5 - i))) & 31));

    std::string address = prefix + '1';
    for (std::uint8_t value : data)
        address.push_back(kCharset[value]);
    return address;
}

std::optional<std::vector<std::uint8_t>> DecodeWitnessV0(const std::string& prefix, const std::string& address)
{
    if (address.size() > kMaxLength)
        return std::nullopt;
    bool lower = false;
    bool upper = false;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126)
            return std::nullopt;
        lower |= std::islower(u) != 0;
        upper |= std::isupper(u) != 0;
    }
    if (lower && upper)
        return std::nullopt;
    std::string text = address;
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });

    const std::size_t separator = text.rfind('1');
    if (separator == std::string::npos || text.compare(0, separator, prefix) != 0 || separator != prefix.size()
        || text.size() - separator - 1 < 6)
        return std::nullopt;
    std::vector<std::uint8_t> data;
    for (std::size_t i = separator + 1; i < text.size(); ++i) {
        const char* found = std::char_traits<char>::find(kCharset, 32, text[i]);
        if (!found)
            return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(found - kCharset));
    }
    std::vector<std::uint8_t> values = ExpandPrefix(prefix);
    values.insert(values.end(), data.begin(), data.end());
    if (Polymod(values) != kBech32Constant)
        return std::nullopt;

    data.resize(data.size() - 6);
    if (data.empty() || data[0] != 0)
        return std::nullopt;
    auto program = ConvertBits(std::vector<std::uint8_t>(data.begin() + 1, data.end()), 5, 8, false);
    if (!program || !IsWitnessV0ProgramSize(program->size()))
        return std::nullopt;
    return program;
}

} // namespace kalvren::bitcoin::bech32
