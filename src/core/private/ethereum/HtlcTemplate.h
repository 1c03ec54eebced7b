#pragma once

#include <QString>

#include <string>
#include <vector>

namespace kalvren::ethereum {

// One term written into a contract template. It stands right behind a push instruction of fixed
// width, so it must be exactly `hexDigits` hex digits: anything else would shift the code's jump
// targets or pay the wrong address.
struct HtlcTemplateTerm {
    // Named in the error text, e.g. "secret_hash".
    const char* name;
    QString text;
    int hexDigits;
};

// Writes term n over the template's placeholder "%n" (n from 1) and drops the template's blanks,
// in one pass, so an inserted text is never read as template. Every term is checked before
// anything is built: one of another width, or with a character that is not a hex digit, throws
// std::runtime_error "Invalid HTLC construction data: <name>". The hex digits keep their case.
std::string FillHtlcTemplate(const QString& contractTemplate, const std::vector<HtlcTemplateTerm>& terms);

} // namespace kalvren::ethereum
