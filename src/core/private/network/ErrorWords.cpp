/*
 * Turns a message into an error kind by the first table entry whose words occur in it, so order
 * decides where entries overlap. Only the message is lowered: the words must already be in lower
 * case.
 */
#include "network/ErrorWords.h"

#include "utils/Utils.h"

namespace kalvren::core {

std::optional<Error::Kind> KindOfWords(const std::string& message, const ErrorWords* first, const ErrorWords* last)
{
    const std::string lower = utils::StdStringToLower(message);
    for (const ErrorWords* entry = first; entry != last; ++entry) {
        if (lower.find(entry->words) != std::string::npos)
            return entry->kind;
    }
    return std::nullopt;
}

} // namespace kalvren::core
