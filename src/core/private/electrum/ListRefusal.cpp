#include "electrum/ListRefusal.h"

#include "utils/Utils.h"

namespace kalvren::electrum {

bool IsRefusedAsTooMany(const core::Error& error)
{
    if (error.code == core::Error::kNoAnswer)
        return false;
    const std::string message = utils::StdStringToLower(error.message);
    for (const char* text : { "history too large", "response too large", "too popular", "too many history",
             "too many unspent" }) {
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace kalvren::electrum
