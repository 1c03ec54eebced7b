#include "ethereum/NodeErrors.h"

#include "network/ErrorWords.h"
#include "utils/Utils.h"

#include <iterator>

namespace kalvren::ethereum {

namespace {

using Kind = core::Error::Kind;

// ganache's code of a transaction it refuses.
constexpr std::int32_t kGanacheTransactionRejected = -32003;

// Parts of the nodes' words, lower-case, and what each says; the first that a message holds
// decides.
const core::ErrorWords kWords[] = {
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
    if (const std::optional<Kind> kind = core::KindOfWords(message, std::begin(kWords), std::end(kWords)))
        return *kind;
    if (code == kGanacheTransactionRejected && utils::SameTextIgnoringCase(message, "transaction underpriced"))
        return Kind::ReplacementUnderpriced;
    return Kind::Refused;
}

} // namespace kalvren::ethereum
