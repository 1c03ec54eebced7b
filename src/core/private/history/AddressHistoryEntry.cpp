#include "history/AddressHistoryEntry.h"

namespace kalvren::core {

bool operator==(const AddressHistoryEntry& left, const AddressHistoryEntry& right)
{
    return left.tx_hash == right.tx_hash && left.amount == right.amount && left.currency_name == right.currency_name
        && left.direction == right.direction && left.from == right.from && left.to == right.to
        && left.timestamp == right.timestamp && left.mined == right.mined;
}

} // namespace kalvren::core
