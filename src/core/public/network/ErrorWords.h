#pragma once

#include "network/Error.h"

#include <optional>
#include <string>

namespace kalvren::core {

// A part of a server's words, in lower case, and the kind of error it says.
struct ErrorWords {
    const char* words;
    Error::Kind kind;
};

// The kind of the first entry of [first, last) whose words `message` holds, whatever its case;
// nothing when none does. The clients' readings of their servers' words are such tables.
std::optional<Error::Kind> KindOfWords(const std::string& message, const ErrorWords* first, const ErrorWords* last);

} // namespace kalvren::core
