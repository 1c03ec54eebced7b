#pragma once

#include "accounts/aleth/Common.h"
#include "accounts/aleth/FixedHash.h"

#include <string>

namespace dev {

// The prefix followed by two lower-case hex digits per byte, high nibble first. Works for
// byte pointers and byte-vector iterators alike.
template <class Iterator>
std::string toHex(Iterator first, Iterator last, std::string const& prefix = {})
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = prefix;
    text.reserve(prefix.size() + 2 * static_cast<std::size_t>(last - first));
    for (; first != last; ++first) {
        auto const value = static_cast<byte>(*first);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0f]);
    }
    return text;
}

// Hex text to bytes. A leading lower-case "0x" is skipped; an odd number of digits puts the
// first one in a byte of its own; digits of either case. A bad character gives an empty result
// or raises BadHexCharacter, as `mode` says.
bytes fromHex(std::string const& text, WhenError mode);

// The quoted form of a byte string for diagnostics: escapes for quotes, backslashes and
// control characters, \xNN for the rest of the unprintable bytes, or for every byte with `all`.
std::string escaped(std::string const& text, bool all = false);

// The 8-4-4-4-12 text of a UUID and back; an unreadable text gives the zero UUID.
std::string toUUID(FixedHash<16> const& uuid);
FixedHash<16> fromUUID(std::string const& text);

} // namespace dev
