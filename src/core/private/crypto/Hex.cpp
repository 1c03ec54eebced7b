#include "crypto/Hex.h"

#include <stdexcept>

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int CheckedDigit(char c)
{
    const int value = DigitValue(c);
    if (value < 0)
        throw std::invalid_argument("Invalid hex character");
    return value;
}

} // namespace

namespace kalvren::crypto {

std::string EncodeHex(const std::vector<std::uint8_t>& bytes, bool uppercase)
{
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::vector<std::uint8_t> DecodeHex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2 + 1);
    std::size_t position = 0;
    if (text.size() % 2 == 1)
        bytes.push_back(static_cast<std::uint8_t>(CheckedDigit(text[position++])));
    for (; position < text.size(); position += 2)
        bytes.push_back(static_cast<std::uint8_t>(CheckedDigit(text[position]) << 4 | CheckedDigit(text[position + 1])));
    return bytes;
}

void HexToBytes(std::vector<std::uint8_t>& out, std::string text)
{
    out.clear();
    if (text.size() % 2 == 1)
        text.insert(text.begin(), '0');
    try {
        out = DecodeHex(text);
    } catch (const std::invalid_argument&) {
        out.clear();
    }
}

} // namespace kalvren::crypto
