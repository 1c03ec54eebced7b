#include "common/HexText.h"

namespace kalvren::common {

std::string WithoutHexPrefix(const std::string& text)
{
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return prefixed ? text.substr(2) : text;
}

std::string ReverseHexByteOrder(const std::string& hex)
{
    std::string reversed;
    reversed.reserve(hex.size());
    std::size_t first = 0;
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) {
        reversed = "0x";
        first = 2;
    }
    // An odd digit left over at the front ends up alone at the back.
    std::size_t end = hex.size();
    while (end > first) {
        const std::size_t begin = end - first >= 2 ? end - 2 : first;
        reversed.append(hex, begin, end - begin);
        end = begin;
    }
    return reversed;
}

} // namespace kalvren::common
