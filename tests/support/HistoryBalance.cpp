/*
 * Sums one currency's entries into separate incoming and outgoing totals and returns their
 * difference.
 */
#include "support/HistoryBalance.h"

#include "currency/BaseUnits.h"

#include <stdexcept>

namespace kalvren::test {

uint256_t HistoryBalance(const core::AddressHistory& history, const std::string& currency, unsigned decimals)
{
    uint256_t in = 0;
    uint256_t out = 0;
    for (const core::AddressHistoryEntry& entry : history) {
        if (entry.currency_name != currency)
            continue;
        const auto left = core::LeftBaseUnits(entry, decimals);
        const auto amount = ParseBaseUnits(entry.amount, decimals);
        // Both figures must parse whichever way the entry goes, so a malformed amount is not
        // passed over.
        if (!left || !amount)
            throw std::runtime_error("history entry " + entry.tx_hash + " holds no amount: " + entry.amount + " fee "
                + entry.fee.value_or("unknown"));
        if (entry.direction)
            out += *left;
        else
            in += *amount;
    }
    // Checked before subtracting, because an unsigned result cannot express a negative balance.
    if (out > in)
        throw std::runtime_error("the history of " + currency + " took out more than it brought in");
    return in - out;
}

} // namespace kalvren::test
