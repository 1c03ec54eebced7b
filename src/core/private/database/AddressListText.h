#pragma once

#include <string>
#include <vector>

// How a history entry's sender and receiver lists are kept in one column.
namespace kalvren::core::database {

// The addresses separated by "#"; empty addresses add nothing but their separator when text
// comes before them (x, "", y gives "x##y"; "", y gives "y").
std::string JoinAddressList(const std::vector<std::string>& addresses);

// Split at every "#", empty parts kept; an empty text gives one empty address.
std::vector<std::string> SplitAddressList(const std::string& text);

} // namespace kalvren::core::database
