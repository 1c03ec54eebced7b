#include "ethereum/NodeErrors.h"

#include "utils/Utils.h"

#include <utility>

namespace kalvren::ethereum {

namespace {

using Kind = core::Error::Kind;

// ganache's code of a transaction it refuses.
constexpr std::int32_t kGanacheTransactionRejected = -32003;

// Parts of the nodes' words, lower-case, and what each says; the first that a message holds
// decides.
const std::pair<const char*, Kind> kWords[] = {
    { "nonce too low", Kind::NonceTooLow },
    { "doesn't have the correct nonce", Kind::NonceTooLow },
    { "replacement transaction underpriced", Kind::ReplacementUnderpriced },
    { "already known", Kind::AlreadyKnown },
    { "known transaction", Kind::AlreadyKnown },
    { "already imported", Kind::AlreadyKnown },
    { "insufficient funds", Kind::InsufficientFunds },
};

} // namespace

core::Error::Kind KindOfNodeError(std::int32_t code, const std::string& message)
{
    if (code >= 1 && code <= 5)
        return Kind::None;
    const std::string lower = utils::StdStringToLower(message);
    for (const auto& [words, kind] : kWords) {
        if (lower.find(words) != std::string::npos)
            return kind;
    }
    if (code == kGanacheTransactionRejected && lower == "transaction underpriced")
        return Kind::ReplacementUnderpriced;
    return Kind::Refused;
}

} // namespace kalvren::ethereum
