#include "database/AddressListText.h"

namespace kalvren::core::database {

std::string JoinAddressList(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses) {
        if (!text.empty())
            text += '#';
        text += address;
    }
    return text;
}

std::vector<std::string> SplitAddressList(const std::string& text)
{
    std::vector<std::string> addresses;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type separator = text.find('#', start);
        if (separator == std::string::npos) {
            addresses.push_back(text.substr(start));
            return addresses;
        }
        addresses.push_back(text.substr(start, separator - start));
        start = separator + 1;
    }
}

} // namespace kalvren::core::database
