#include "bitcoin/Codecs.h"

#include "crypto/Hex.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kalvren::bitcoin {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string EncodeHash(const crypto::Hash256& hash)
{
    return crypto::EncodeHex(std::vector<std::uint8_t>(hash.rbegin(), hash.rend()));
}

std::optional<crypto::Hash256> DecodeHash(const std::string& text)
{
    const auto bytes = DecodeBase16(text);
    if (!bytes || bytes->size() != std::tuple_size<crypto::Hash256>::value)
        return std::nullopt;
    crypto::Hash256 hash;
    std::reverse_copy(bytes->begin(), bytes->end(), hash.begin());
    return hash;
}

std::optional<std::vector<std::uint8_t>> DecodeBase16(const std::string& text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    try {
        return crypto::DecodeHex(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> DecodeBase10(const std::string& text, unsigned decimals)
{
    if (decimals > 18)
        return std::nullopt;
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (!std::all_of(whole.begin(), whole.end(), IsDigit) || !std::all_of(fraction.begin(), fraction.end(), IsDigit))
        return std::nullopt;
    if (fraction.size() > decimals) {
        if (fraction.find_first_not_of('0', decimals) != std::string::npos)
            return std::nullopt;
        fraction.resize(decimals);
    }
    fraction.append(decimals - fraction.size(), '0');

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : whole + fraction) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace kalvren::bitcoin
