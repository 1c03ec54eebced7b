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
class Error {
public:
    // The code of a request that got no answer in time ("timeout"), or none before its work was
    // abandoned ("abandoned").
    static constexpr std::int32_t kNoAnswer = 3;

    Error() = default;
    Error(std::int32_t code, std::string message) : code(code), message(std::move(message)) {}

    std::int32_t code = 0;
    std::string message;
};

} // namespace kalvren::core
