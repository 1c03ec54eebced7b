#include "crypto/Base58.h"

#include "crypto/Hashes.h"

#include <algorithm>

namespace kalvren::crypto {
namespace {

constexpr const char* kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int AlphabetIndex(char c)
{
    const char* found = std::char_traits<char>::find(kAlphabet, 58, c);
    return found ? static_cast<int>(found - kAlphabet) : -1;
}

} // namespace

std::string EncodeBase58(const std::vector<std::uint8_t>& data)
{
    const auto leadingZeros = static_cast<std::size_t>(
        std::find_if(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; }) - data.begin());
    // Base-58 digits, least significant first.
    std::vector<std::uint8_t> digits;
    for (auto it = data.begin() + static_cast<std::ptrdiff_t>(leadingZeros); it != data.end(); ++it) {
        int carry = *it;
        for (auto& digit : digits) {
            carry += digit << 8;
            digit = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string text(leadingZeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
        text.push_back(kAlphabet[*it]);
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase58(const std::string& text)
{
    const auto leadingOnes =
        static_cast<std::size_t>(std::find_if(text.begin(), text.end(), [](char c) { return c != '1'; }) - text.begin());
    // Bytes, least significant first.
    std::vector<std::uint8_t> bytes;
    for (auto it = text.begin() + static_cast<std::ptrdiff_t>(leadingOnes); it != text.end(); ++it) {
        int carry = AlphabetIndex(*it);
        if (carry < 0)
            return std::nullopt;
        for (auto& byte : bytes) {
            carry += byte * 58;
            byte = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    std::vector<std::uint8_t> result(leadingOnes, 0);
    result.insert(result.end(), bytes.rbegin(), bytes.rend());
    return result;
}

std::string EncodeBase58Check(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> data = payload;
    const Hash256 checksum = DoubleSha256(payload);
    data.insert(data.end(), checksum.begin(), checksum.begin() + 4);
    return EncodeBase58(data);
}

std::optional<std::vector<std::uint8_t>> DecodeBase58Check(const std::string& text)
{
    auto data = DecodeBase58(text);
    if (!data || data->size() < 4)
        return std::nullopt;
    const std::vector<std::uint8_t> payload(data->begin(), data->end() - 4);
    const Hash256 checksum = DoubleSha256(payload);
    if (!std::equal(checksum.begin(), checksum.begin() + 4, data->end() - 4))
        return std::nullopt;
    return payload;
}

} // namespace kalvren::crypto
