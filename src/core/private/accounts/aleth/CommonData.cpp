#include "accounts/aleth/CommonData.h"

#include "accounts/aleth/Exceptions.h"
#include "crypto/Hex.h"

#include <algorithm>
#include <stdexcept>

namespace dev {

bytes fromHex(std::string const& text, WhenError mode)
{
    std::size_t const start = text.size() >= 2 && text[0] == '0' && text[1] == 'x' ? 2 : 0;
    try {
        return kalvren::crypto::DecodeHex(text.substr(start));
    } catch (std::invalid_argument const&) {
        if (mode == WhenError::Raise)
            BOOST_THROW_EXCEPTION(BadHexCharacter());
        return {};
    }
}

std::string escaped(std::string const& text, bool all)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string result = "\"";
    auto const appendHex = [&result](unsigned char value) {
        result += "\\x";
        result.push_back(digits[value >> 4]);
        result.push_back(digits[value & 0x0f]);
    };
    for (char character : text) {
        auto const value = static_cast<unsigned char>(character);
        if (all)
            appendHex(value);
        else if (character == '\\')
            result += "\\\\";
        else if (character == '"')
            result += "\\\"";
        else if (character == '\r')
            result += "\\r";
        else if (character == '\n')
            result += "\\n";
        else if (character == '\t')
            result += "\\t";
        else if (character == '\v')
            result += "\\v";
        else if (value < 0x20 || value >= 0x80)
            appendHex(value);
        else
            result.push_back(character);
    }
    result.push_back('"');
    return result;
}

std::string toUUID(FixedHash<16> const& uuid)
{
    std::string text = toHex(uuid.begin(), uuid.end());
    for (std::size_t position : { 20, 16, 12, 8 })
        text.insert(position, 1, '-');
    return text;
}

FixedHash<16> fromUUID(std::string const& text)
{
    try {
        std::string digits = text;
        digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
        return FixedHash<16>(fromHex(digits, WhenError::Raise));
    } catch (...) {
        return {};
    }
}

} // namespace dev
