#include "swaps/PeerTextForms.h"

#include <algorithm>
#include <cctype>

namespace kalvren::peertopeer::peerforms {
namespace {

bool IsHex(const std::string& text, std::size_t digits, bool lowerOnly)
{
    return text.size() == digits && std::all_of(text.begin(), text.end(), [lowerOnly](unsigned char c) {
        return std::isdigit(c) || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
    });
}

// `digits` hex digits of either case, after an optional "0x".
bool IsPrefixedHex(const std::string& text, std::size_t digits)
{
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return IsHex(prefixed ? text.substr(2) : text, digits, false);
}

} // namespace

bool IsHtlcIdentity(const std::string& text)
{
    return IsHex(text, 40, true);
}

bool IsSecretHash(const std::string& text)
{
    return IsHex(text, 64, true);
}

bool IsWalletAddress(ChainKind kind, const std::string& text)
{
    switch (kind) {
    case ChainKind::BitcoinLike:
        return text.size() >= 14 && text.size() <= 90
            && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    case ChainKind::EtherLike:
    case ChainKind::Erc20Like:
        return IsPrefixedHex(text, 40);
    case ChainKind::None:
        break;
    }
    return false;
}

bool IsTransactionHashOrUnset(ChainKind kind, const std::string& text)
{
    if (text.empty() || text == "null")
        return true;
    switch (kind) {
    case ChainKind::BitcoinLike:
        return IsHex(text, 64, false);
    case ChainKind::EtherLike:
    case ChainKind::Erc20Like:
        return IsPrefixedHex(text, 64);
    case ChainKind::None:
        break;
    }
    return false;
}

bool IsLockTime(std::int64_t secs)
{
    return secs > 0 && secs <= 0xFFFFFFFFll;
}

} // namespace kalvren::peertopeer::peerforms
