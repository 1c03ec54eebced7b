#include "electrum/ServerErrors.h"

#include "network/ErrorWords.h"

#include <iterator>

namespace kalvren::electrum {

namespace {

using Kind = core::Error::Kind;

// Parts of the servers' and nodes' words, lower-case, and what each says. The first that a
// message holds decides; a raw transaction quoted after the reason is hex, which none of them
// can match.
const core::ErrorWords kWords[] = {
    { "missingorspent", Kind::InputsSpent },
    { "missing-inputs", Kind::InputsSpent },
    { "missing inputs", Kind::InputsSpent },
    { "txn-mempool-conflict", Kind::Conflict },
    { "bad-txns-inputs-spent", Kind::Conflict },
    { "insufficient fee", Kind::ReplacementUnderpriced },
    { "non-final", Kind::NotFinal },
    { "non-bip68-final", Kind::NotFinal },
    { "txn-already-in-mempool", Kind::AlreadyKnown },
    { "txn-already-known", Kind::AlreadyKnown },
    { "already in block chain", Kind::AlreadyKnown },
    { "already in utxo set", Kind::AlreadyKnown },
    { "history too large", Kind::TooMany },
    { "response too large", Kind::TooMany },
    { "too popular", Kind::TooMany },
    { "too many history", Kind::TooMany },
    { "too many unspent", Kind::TooMany },
    // A server that lacks a method says "method not found": no word of a transaction.
    { "method not found", Kind::Refused },
    { "no such mempool", Kind::UnknownTransaction },
    { "not found", Kind::UnknownTransaction },
};

} // namespace

core::Error::Kind KindOfServerError(std::int32_t code, const std::string& message)
{
    if (code == core::Error::kNoAnswer)
        return Kind::None;
    return core::KindOfWords(message, std::begin(kWords), std::end(kWords)).value_or(Kind::Refused);
}

} // namespace kalvren::electrum
