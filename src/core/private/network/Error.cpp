/*
 * Sorts error kinds into refusals and the rest. The switch has no default, so a compiler that
 * warns on unhandled enumerators can point at a new kind, which would otherwise count as not
 * refused.
 */
#include "network/Error.h"

namespace kalvren::core {

bool Error::Refused() const
{
    switch (kind) {
    case Kind::Refused:
    case Kind::InputsSpent:
    case Kind::Conflict:
    case Kind::ReplacementUnderpriced:
    case Kind::NotFinal:
    case Kind::NonceTooLow:
    case Kind::AlreadyKnown:
    case Kind::InsufficientFunds:
    case Kind::TooMany:
        return true;
    case Kind::None:
    case Kind::Abandoned:
    case Kind::UnknownTransaction:
    case Kind::NoReceipt:
    case Kind::NoContract:
        return false;
    }
    return false;
}

} // namespace kalvren::core
