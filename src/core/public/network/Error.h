#pragma once

#include <cstdint>
#include <string>

namespace kalvren::core {

// Why a network request produced no value; thrown to the waiting caller. Codes: 1 "future is
// deferred", 2 "Message expired" or "Malformed JsonRpc answer;", 3 "timeout" (or "abandoned":
// the work that waited gave up), 4 an answer that holds no value ("Empty or null result", "Empty
// number string", "Transaction not found", "Transaction receipt not found", "Transaction
// failed", "No contract created"), 5 a server that is not configured, otherwise the server's own
// code and message (1 for an error the server sent as a bare text, as electrs does).
// What happened is its `kind`: callers decide on that, never on the message.
class Error {
public:
    // What the answer says happened, as the client that read it names it. Each client reads its
    // servers' words in one place (electrum/ServerErrors.h, ethereum/NodeErrors.h).
    enum class Kind {
        // No word of the server's: no answer in time, a malformed or expired answer, a server
        // that is not configured, an answer that holds no value.
        None,
        // No word of the server's either: the work that waited was given up by its owner (a
        // stop), which is no fault of the server or the link.
        Abandoned,
        // A refusal in words no kind below names.
        Refused,
        // A broadcast spends an output that a block spent or that never existed: it can never be
        // mined as it stands.
        InputsSpent,
        // A broadcast spends an output that a transaction waiting in the mempool spends, and does
        // not replace it: the other one may still leave the mempool.
        Conflict,
        // A replacement that pays too little over the transaction it would replace.
        ReplacementUnderpriced,
        // The lock time (absolute or relative) has not passed yet: valid at a later block.
        NotFinal,
        // The account's transaction of that nonce is mined already.
        NonceTooLow,
        // The node holds the very same transaction already, in its pool or in a block.
        AlreadyKnown,
        // The sender cannot pay what the transaction spends.
        InsufficientFunds,
        // A list of a script's history, status or unspent outputs refused as too many entries:
        // says nothing of the chain.
        TooMany,
        // The node knows no such transaction, in a block or in its mempool.
        UnknownTransaction,
        // No receipt: the transaction is not mined (or not known).
        NoReceipt,
        // A contract creation that failed or created no contract.
        NoContract,
    };

    // The code of a request that got no answer in time ("timeout"), or none before its work was
    // abandoned ("abandoned").
    static constexpr std::int32_t kNoAnswer = 3;

    Error() = default;
    Error(std::int32_t code, std::string message, Kind kind = Kind::None)
        : code(code)
        , message(std::move(message))
        , kind(kind)
    {
    }

    // Whether the server refused what was asked: a kind from Refused to TooMany.
    bool Refused() const;

    std::int32_t code = 0;
    std::string message;
    Kind kind = Kind::None;
};

} // namespace kalvren::core
